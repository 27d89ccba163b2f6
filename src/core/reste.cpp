#include "reste.h"

#include <chrono>

#include "erreur_es.h"
#include "tache.h"

namespace fs = std::filesystem;

namespace qv {

EtatListe etat_liste(const plateforme::Signature& liste) {
    if (!liste.present) return EtatListe::manquante;
    if (liste.taille == 0) return EtatListe::vide;
    if (liste.taille % sizeof(TTache) != 0) return EtatListe::coupee;
    return EtatListe::entiere;
}

plateforme::Fichier ouvrir_reste(const plateforme::Dossier& dossier, const fs::path& nom,
                                 EtatListe liste) {
    try {
        int code = 0;
        plateforme::Fichier reste = dossier.ouvrir(plateforme::nom_complet(nom), code);
        if (!reste.ouvert()) return {};
        const std::uint64_t taille = reste.taille();
        if (taille % sizeof(TTache) != 0) return {};
        if (taille == 0 && liste != EtatListe::manquante) return {};
        return reste;
    } catch (const ErreurES&) {
        return {};  // not a leftover that can be trusted
    }
}

bool reste_de_confiance(const plateforme::Dossier& dossier, const fs::path& nom,
                        const plateforme::Verrou& verrou) {
    if (verrou.etat() == plateforme::Verrou::Etat::tenu) return true;
    std::error_code ec;
    const auto quand = fs::last_write_time(dossier.chemin() / plateforme::nom_complet(nom), ec);
    return !ec && fs::file_time_type::clock::now() - quand > std::chrono::seconds(30);
}

}  // namespace qv
