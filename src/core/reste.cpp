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

namespace {

// A file a save left under `reste`, open, when it is the folder's own: a
// regular file with no other name. Never through a link.
plateforme::Fichier ouvrir_propre(const plateforme::Dossier& dossier, const fs::path& reste) {
    int code = 0;
    plateforme::Fichier f = dossier.ouvrir(reste, code);
    if (!f.ouvert() || dossier.examiner(reste).liens > 1) return {};
    return f;
}

// Whether a file a save left may be trusted as one: under the lock, or on
// a medium without locks once another copy's save has had time to end.
bool de_confiance(const plateforme::Dossier& dossier, const fs::path& reste,
                  const plateforme::Verrou& verrou) {
    if (verrou.etat() == plateforme::Verrou::Etat::tenu) return true;
    std::error_code ec;
    const auto quand = fs::last_write_time(dossier.chemin() / reste, ec);
    return !ec && fs::file_time_type::clock::now() - quand > std::chrono::seconds(30);
}

}  // namespace

plateforme::Fichier ouvrir_reste(const plateforme::Dossier& dossier, const fs::path& nom,
                                 EtatListe liste) {
    try {
        plateforme::Fichier reste = ouvrir_propre(dossier, plateforme::nom_complet(nom));
        if (!reste.ouvert()) return {};
        const std::uint64_t taille = reste.taille();
        if (taille % sizeof(TTache) != 0) return {};
        if (taille == 0 && liste != EtatListe::manquante) return {};
        return reste;
    } catch (const ErreurES&) {
        return {};  // not a leftover that can be trusted
    }
}

plateforme::Fichier ouvrir_suppleant(const plateforme::Dossier& dossier, const fs::path& nom,
                                     EtatListe liste, fs::path& de) {
    de = plateforme::nom_complet(nom);
    if (plateforme::Fichier reste = ouvrir_reste(dossier, nom, liste); reste.ouvert()) {
        return reste;
    }
    if (liste != EtatListe::manquante) return {};
    de = plateforme::nom_ecarte(nom);
    try {
        return ouvrir_propre(dossier, de);
    } catch (const ErreurES&) {
        return {};
    }
}

std::vector<fs::path> restes_partages(const plateforme::Dossier& dossier, const fs::path& nom) {
    std::vector<fs::path> partages;
    for (const fs::path& reste : {plateforme::nom_complet(nom), plateforme::nom_ecarte(nom)}) {
        try {
            const plateforme::Signature s = dossier.examiner(reste);
            if (s.regulier && s.liens > 1) partages.push_back(reste);
        } catch (const ErreurES&) {
        }
    }
    return partages;
}

void retirer_ecarte_perime(const plateforme::Dossier& dossier, const fs::path& nom,
                           const plateforme::Verrou& verrou) {
    const fs::path ecarte = plateforme::nom_ecarte(nom);
    try {
        const plateforme::Signature s = dossier.examiner(ecarte);
        const plateforme::Signature l = dossier.examiner(nom);
        const EtatListe liste = etat_liste(l);
        if (!s.regulier || s.liens > 1 || !l.regulier ||
            (liste != EtatListe::entiere && liste != EtatListe::vide) ||
            !de_confiance(dossier, ecarte, verrou)) {
            return;
        }
        dossier.supprimer(ecarte);
    } catch (const ErreurES&) {
        // Left for a later look.
    }
}

bool reste_de_confiance(const plateforme::Dossier& dossier, const fs::path& nom,
                        const plateforme::Verrou& verrou) {
    return de_confiance(dossier, plateforme::nom_complet(nom), verrou);
}

}  // namespace qv
