/*
 * Moves folder locks between Verrou objects and funnels the public save calls into the one
 * `remplacer` each system supplies.
 */
#include "fichiers_commun.h"

#include <utility>

namespace qv::plateforme {

// The -1 left behind keeps the source's destructor from releasing the lock.
Verrou::Verrou(Verrou&& autre) noexcept : poignee_(autre.poignee_) { autre.poignee_ = -1; }

Verrou& Verrou::operator=(Verrou&& autre) noexcept {
    // Without this test a self-move would hand the lock to `ancien` and release it.
    if (this != &autre) {
        Verrou ancien(std::move(*this));  // the lock held so far goes
        poignee_ = autre.poignee_;
        autre.poignee_ = -1;
    }
    return *this;
}

void remplacer_contenu(const std::filesystem::path& chemin,
                       const std::function<void(Fichier&)>& ecrire) {
    remplacer(chemin, ecrire, Lien::suivre, nullptr);
}

void remplacer_contenu(const std::filesystem::path& chemin,
                       const std::function<void(Fichier&)>& ecrire, Lien lien) {
    remplacer(chemin, ecrire, lien, nullptr);
}

// On POSIX, a signature that differs from `lue` raises ListeOccupee before the old file is
// touched.
void remplacer_si_inchange(const std::filesystem::path& chemin,
                           const std::function<void(Fichier&)>& ecrire, const Signature& lue) {
    remplacer(chemin, ecrire, Lien::suivre, &lue);
}

}  // namespace qv::plateforme
