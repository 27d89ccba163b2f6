/*
 * Moves for the lock and the folder handle: the source gives up its descriptor and is left at -1,
 * so just one object releases it.
 */
#include <utility>

#include "fichiers.h"

namespace qv::plateforme {

Verrou::Verrou(Verrou&& autre) noexcept : poignee_(autre.poignee_), etat_(autre.etat_) {
    autre.poignee_ = -1;
    autre.etat_ = Etat::aucun;
}

Verrou& Verrou::operator=(Verrou&& autre) noexcept {
    if (this != &autre) {
        Verrou ancien(std::move(*this));  // the lock held so far goes
        poignee_ = autre.poignee_;
        etat_ = autre.etat_;
        autre.poignee_ = -1;
        autre.etat_ = Etat::aucun;
    }
    return *this;
}

Dossier::Dossier(Dossier&& autre) noexcept
    : chemin_(std::move(autre.chemin_)), poignee_(autre.poignee_) {
    autre.poignee_ = -1;
}

Dossier& Dossier::operator=(Dossier&& autre) noexcept {
    if (this != &autre) {
        // Takes over the folder open so far; its destructor closes it at the end of this block.
        Dossier ancien(std::move(*this));
        chemin_ = std::move(autre.chemin_);
        poignee_ = autre.poignee_;
        autre.poignee_ = -1;
    }
    return *this;
}

}  // namespace qv::plateforme
