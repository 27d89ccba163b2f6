#include "copies_conflit.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "disque.h"
#include "erreur_es.h"
#include "fichiers.h"
#include "fusion.h"
#include "lecture.h"
#include "reste.h"
#include "verrouillage.h"

namespace fs = std::filesystem;

namespace qv {

namespace {

bool chiffres(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool contient_sans_casse(std::string_view texte, std::string_view mot) {
    const auto i =
        std::search(texte.begin(), texte.end(), mot.begin(), mot.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
        });
    return i != texte.end();
}

std::string nom_de(const fs::path& p) {
    const std::u8string u = p.filename().u8string();
    return {u.begin(), u.end()};
}

}  // namespace

bool est_copie_de_conflit(std::string_view liste, std::string_view nom) {
    const std::size_t point = liste.rfind('.');
    if (point == std::string_view::npos) return false;
    const std::string_view radical = liste.substr(0, point);
    const std::string_view extension = liste.substr(point);
    if (nom.size() <= liste.size() || !nom.starts_with(radical) || !nom.ends_with(extension)) {
        return false;
    }
    const std::string_view milieu =
        nom.substr(radical.size(), nom.size() - radical.size() - extension.size());
    // Syncthing: ".sync-conflict-20240102-153045-ABCDEFG".
    if (milieu.starts_with(".sync-conflict-") && milieu.size() == 15 + 8 + 1 + 6 + 1 + 7) {
        const std::string_view d = milieu.substr(15);
        return chiffres(d.substr(0, 8)) && d[8] == '-' && chiffres(d.substr(9, 6)) &&
               d[15] == '-' && std::all_of(d.begin() + 16, d.end(), [](char c) {
                   return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
               });
    }
    // Dropbox, Nextcloud: " (conflicted copy 2024-01-02 153045)",
    // " (Jean's conflicted copy 2024-01-02)"; Seafile: " (SFConflict …)".
    if (milieu.starts_with(" (") && milieu.ends_with(")")) {
        return contient_sans_casse(milieu, "conflicted copy") ||
               milieu.starts_with(" (SFConflict ");
    }
    // ownCloud: "_conflict-20240102-153045".
    if (milieu.starts_with("_conflict-") && milieu.size() == 10 + 8 + 1 + 6) {
        const std::string_view d = milieu.substr(10);
        return chiffres(d.substr(0, 8)) && d[8] == '-' && chiffres(d.substr(9));
    }
    return false;
}

namespace {

// The names of the copies of the list `nom` in the folder, in the order of
// their names: the same order on every computer, so the merges give the
// same bytes.
std::vector<fs::path> noms_de_copies(const plateforme::Dossier& d, const fs::path& nom) {
    std::vector<fs::path> copies;
    const std::string liste = nom_de(nom);
    for (fs::path& n : d.noms()) {
        if (est_copie_de_conflit(liste, nom_de(n))) copies.push_back(std::move(n));
    }
    std::sort(copies.begin(), copies.end(),
              [](const fs::path& a, const fs::path& b) { return nom_de(a) < nom_de(b); });
    return copies;
}

}  // namespace

std::vector<fs::path> copies_de_conflit(const fs::path& chemin) {
    std::vector<fs::path> copies;
    try {
        const plateforme::Dossier d(chemin.parent_path());
        for (const fs::path& n : noms_de_copies(d, chemin.filename()))
            copies.push_back(d.chemin() / n);
    } catch (const ErreurES&) {
    }
    return copies;
}

namespace {

constexpr int tours_max = 8;

struct CopieLue {
    fs::path nom;
    plateforme::Signature signature;
};

// What the copies of one look may still bring.
struct Budget {
    std::uint64_t liste;  // records of the list before the look
    std::uint64_t reste;  // records the bound still allows
};

// Raised inside a copy's read when it would take the look past its bound.
struct TropDeLaCopie {};

// One copy streamed into the merge; false, with nothing of it kept, when
// it is no regular file of whole records within the bound, would bring
// more than the look may still take, or cannot be read in full.
bool prendre_copie(const plateforme::Dossier& d, const fs::path& nom, FusionCopies& fusion,
                   Budget& budget, plateforme::Signature& s) {
    s = d.examiner(nom);
    // A hard link's bytes are another file's too: not this folder's copy.
    if (!s.regulier || s.liens > 1 || s.taille % sizeof(TTache) != 0 ||
        s.taille / sizeof(TTache) > budget.liste + budget.reste) {
        return false;
    }
    int code = 0;
    plateforme::Fichier f = d.ouvrir(nom, code);
    if (!f.ouvert()) return false;
    fusion.commencer_copie();
    bool entiere = false;
    try {
        entiere = lire_par_blocs(f, (1u << 20) / sizeof(TTache), [&](std::span<const TTache> b) {
            fusion.ajouter(b);
            if (fusion.ajoutes_copie() > budget.reste) throw TropDeLaCopie();
        });
    } catch (const ErreurES&) {
        entiere = false;
    } catch (const TropDeLaCopie&) {
        entiere = false;
    }
    // Never merged in part.
    if (!entiere) {
        fusion.annuler_copie();
        return false;
    }
    budget.reste -= fusion.ajoutes_copie();
    return true;
}

// Whether the file now holds exactly `liste` (digest `e`), read back
// through a small buffer; `s`: the file as looked at before.
bool relue(const plateforme::Dossier& d, const fs::path& nom, const Empreinte& e,
           plateforme::Signature& s) {
    const std::optional<Empreinte> lue = empreinte_seule(d, nom, s);
    return lue && *lue == e;
}

// The list the caller holds, with its digest.
struct Connue {
    std::span<const TTache> taches;
    Empreinte empreinte;
};

// One look, merge and write; nothing when the list changed meanwhile and
// all is to be done again.
std::optional<Reprise> un_tour(const plateforme::Dossier& d, const plateforme::Verrou& verrou,
                               const fs::path& nom, const std::vector<fs::path>& noms,
                               std::span<const TTache> propre, VecteurTaches& memoire,
                               std::uint64_t marge, const std::optional<Connue>& connue) {
    Reprise r;
    // Where the file holds exactly the caller's list, its digest alone is
    // read and the merge adds to that list in place; else it is read whole.
    Lecture l;
    if (connue) {
        const std::optional<Empreinte> e = empreinte_seule(d, nom, l.signature);
        r.ajouts_seuls = e && *e == connue->empreinte;
        l.presente = r.ajouts_seuls;
    }
    TableTaches liste;
    liste.reprendre_memoire(std::move(memoire));
    if (!r.ajouts_seuls) {
        l = lire_liste(d, nom, liste, reste_de_confiance(d, nom, verrou), propre);
    }
    VecteurTaches v = liste.prendre_taches();
    // The room goes back to the caller whatever the end.
    struct Rendre {
        VecteurTaches& de;
        VecteurTaches& a;
        ~Rendre() { a = std::move(de); }
    } rendre{v, memoire};
    // A leftover with another name elsewhere is never taken: named, it stays.
    for (const fs::path& partage : restes_partages(d, nom))
        r.laissees.push_back(d.chemin() / partage);
    if (!l.presente) return r;
    const std::span<const TTache> base =
        r.ajouts_seuls ? connue->taches : std::span<const TTache>();
    std::vector<CopieLue> prises;
    {
        // The bound counts against the list as read, whatever the copies
        // before brought.
        Budget budget{base.size() + v.size(), marge};
        FusionCopies fusion(base, v);
        for (const fs::path& copie : noms) {
            plateforme::Signature s;
            const std::size_t avant = v.size();
            if (!prendre_copie(d, copie, fusion, budget, s)) {
                r.laissees.push_back(d.chemin() / copie);
                continue;
            }
            r.de_copies += v.size() - avant;
            prises.push_back({copie, s});
        }
    }
    const std::span<const std::byte> morceaux[] = {std::as_bytes(base),
                                                   std::as_bytes(std::span<const TTache>(v))};
    CalculEmpreinte calcul;
    calcul.ajouter(base);
    calcul.ajouter(v);
    r.signature = l.signature;
    r.empreinte = calcul.resultat();
    if (r.de_copies + l.du_reste > 0 || l.reste_a_la_place) {
        if (plateforme::reecrire(d, verrou, nom, plateforme::Morceaux(morceaux), &l.signature) !=
                plateforme::Reecriture::fait ||
            !relue(d, nom, r.empreinte, r.signature)) {
            return std::nullopt;
        }
    }
    r.liste_rendue = true;
    // A copy goes only once the list holding its memos is read back whole,
    // and only as it was read.
    for (const CopieLue& c : prises) {
        if (!(d.examiner(c.nom) == c.signature) || !d.supprimer(c.nom)) {
            r.laissees.push_back(d.chemin() / c.nom);
        }
    }
    // A leftover the list now holds whole is no longer needed, nor an old
    // list set aside.
    if (l.reste_a_cote) d.supprimer(plateforme::nom_complet(nom));
    retirer_ecarte_perime(d, nom, verrou);
    r.d_interruption = l.du_reste;
    return r;
}

}  // namespace

Reprise reprendre_copies(const fs::path& chemin, std::chrono::milliseconds attente,
                         std::span<const TTache> propre, VecteurTaches* memoire,
                         std::uint64_t marge, std::span<const TTache> connue) {
    VecteurTaches a_soi;
    VecteurTaches& m = memoire ? *memoire : a_soi;
    const plateforme::Dossier d(chemin.has_parent_path() ? chemin.parent_path() : fs::path("."));
    const fs::path nom = chemin.filename();
    const std::vector<fs::path> noms = noms_de_copies(d, nom);
    if (noms.empty() && !d.examiner(plateforme::nom_complet(nom)).present &&
        !d.examiner(plateforme::nom_ecarte(nom)).present) {
        return {};
    }
    const plateforme::Verrou verrou = verrouiller(d, nom, attente);
    std::optional<Connue> c;
    if (!connue.empty()) c = Connue{connue, empreinte(connue)};
    for (int tour = 0; tour < tours_max; ++tour) {
        if (std::optional<Reprise> r = un_tour(d, verrou, nom, noms, propre, m, marge, c))
            return *r;
    }
    throw ListeOccupee();
}

}  // namespace qv
