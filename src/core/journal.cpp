#include "journal.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "conflits.h"

namespace fs = std::filesystem;

namespace qv {

namespace {

constexpr int tours_max = 8;

std::string nom_de(const fs::path& p) {
    const std::u8string u = p.filename().u8string();
    return {u.begin(), u.end()};
}

// A file's bytes when it is a regular file of one name of at most `reste`
// bytes, read whole as looked at.
std::optional<std::vector<std::uint8_t>> lire_octets(const plateforme::Dossier& d,
                                                     const fs::path& nom,
                                                     const plateforme::Signature& s,
                                                     std::size_t reste) {
    if (!s.regulier || s.liens > 1 || s.taille > reste) return std::nullopt;
    int code = 0;
    plateforme::Fichier f = d.ouvrir(nom, code);
    if (!f.ouvert()) return std::nullopt;
    std::vector<std::uint8_t> o(static_cast<std::size_t>(s.taille));
    std::size_t lus = 0;
    while (lus < o.size()) {
        const std::size_t r = f.lire(o.data() + lus, o.size() - lus);
        if (r == 0) return std::nullopt;
        lus += r;
    }
    std::uint8_t encore = 0;
    if (f.lire(&encore, 1) != 0 || !(d.examiner(nom) == s)) return std::nullopt;
    return o;
}

// The names that hold the history's versions besides its file.
std::vector<fs::path> autres_noms(const plateforme::Dossier& d, const fs::path& nom) {
    std::vector<fs::path> r;
    const std::string n = nom_de(nom);
    for (fs::path& x : d.noms())
        if (est_copie_de_conflit(n, nom_de(x))) r.push_back(std::move(x));
    std::sort(r.begin(), r.end(),
              [](const fs::path& a, const fs::path& b) { return nom_de(a) < nom_de(b); });
    for (const fs::path& reste : {plateforme::nom_complet(nom), plateforme::nom_ecarte(nom)})
        if (d.examiner(reste).present) r.push_back(reste);
    return r;
}

}  // namespace

fs::path nom_historique(const fs::path& nom_liste) {
    fs::path n = nom_liste;
    return n.replace_extension(".jnl");
}

bool journal_a_unir(const plateforme::Dossier& d, const fs::path& nom_liste) {
    try {
        return !autres_noms(d, nom_historique(nom_liste)).empty();
    } catch (const std::exception&) {
        return false;
    }
}

Journal lire_journal(const plateforme::Dossier& d, const fs::path& nom_liste) {
    Journal j;
    const fs::path nom = nom_historique(nom_liste);
    try {
        j.signature = d.examiner(nom);
        // What copies and leftovers may still bring, all together.
        std::size_t reste = taille_historique_max;
        if (!j.signature.present) {
            j.ecrivable = true;
        } else if (auto o = lire_octets(d, nom, j.signature, taille_historique_max)) {
            LectureHistorique l = lire_historique(*o);
            j.ecrivable = l.etat != EtatHistorique::inconnu && l.etat != EtatHistorique::trop_grand;
            j.historique = std::move(l.historique);
        }
        for (const fs::path& autre : autres_noms(d, nom)) {
            const plateforme::Signature s = d.examiner(autre);
            auto o = lire_octets(d, autre, s, reste);
            if (!o) continue;
            reste -= o->size();
            LectureHistorique l = lire_historique(*o);
            if (l.etat == EtatHistorique::inconnu || l.etat == EtatHistorique::trop_grand) continue;
            j.historique.unir(l.historique);
            j.unis.push_back({autre, s});
        }
    } catch (const std::exception&) {
        j.ecrivable = false;
    }
    return j;
}

bool ecrire_journal(const plateforme::Dossier& d, const plateforme::Verrou& verrou,
                    const fs::path& nom_liste, Journal& journal,
                    std::span<const Version> nouvelles) {
    const fs::path nom = nom_historique(nom_liste);
    try {
        for (int tour = 0; tour < tours_max && journal.ecrivable; ++tour) {
            for (const Version& v : nouvelles) journal.historique.ajouter(v);
            journal.historique.elaguer();
            const std::vector<std::uint8_t> o = ecrire_historique(journal.historique);
            const auto r = plateforme::reecrire(d, verrou, nom, std::as_bytes(std::span(o)),
                                                &journal.signature);
            if (r == plateforme::Reecriture::fait) {
                journal.signature = d.examiner(nom);
                for (const Journal::Pris& p : journal.unis)
                    if (d.examiner(p.nom) == p.signature) d.supprimer(p.nom);
                journal.unis.clear();
                return true;
            }
            // Another writer's history came meanwhile: both go together.
            Journal relu = lire_journal(d, nom_liste);
            relu.historique.unir(journal.historique);
            relu.unis.insert(relu.unis.end(), journal.unis.begin(), journal.unis.end());
            journal = std::move(relu);
        }
    } catch (const std::exception&) {
    }
    return false;
}

}  // namespace qv
