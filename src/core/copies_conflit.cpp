#include "copies_conflit.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <optional>

#include "disque.h"
#include "erreur_es.h"
#include "fichiers.h"
#include "fusion.h"
#include "journal.h"
#include "lecture.h"
#include "reste.h"
#include "verrouillage.h"

namespace fs = std::filesystem;

namespace qv {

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

// Reads a copy by blocks, as looked at in `s`; false when it cannot be
// read whole or is no longer as looked at.
bool parcourir_copie(const plateforme::Dossier& d, const fs::path& nom,
                     const plateforme::Signature& s,
                     const std::function<void(std::span<const TTache>)>& f) {
    int code = 0;
    plateforme::Fichier fichier = d.ouvrir(nom, code);
    if (!fichier.ouvert()) return false;
    try {
        return lire_par_blocs(fichier, (1u << 20) / sizeof(TTache), f) && d.examiner(nom) == s;
    } catch (const ErreurES&) {
        return false;
    }
}

// The history as this look holds it, and what the look adds to it.
struct Histoire_ {
    Journal* journal = nullptr;  // none: ignored
    std::vector<Version> nouvelles;
    bool attendre = false;
    Historique& h() const { return journal->historique; }
};

// The list as a look holds it: the caller's list (`base`, left as it is)
// without its places in `retraits`, then `v`; whole in `v` once `entiere`.
struct ListeTenue {
    std::span<const TTache> base;
    std::vector<std::size_t> retraits;
    VecteurTaches& v;
    bool& ajouts_seuls;

    std::vector<std::span<const TTache>> troncons() const {
        std::vector<std::span<const TTache>> t;
        std::size_t debut = 0;
        for (const std::size_t i : retraits) {
            if (i > debut) t.push_back(base.subspan(debut, i - debut));
            debut = i + 1;
        }
        if (debut < base.size()) t.push_back(base.subspan(debut));
        t.push_back(v);
        return t;
    }
    std::size_t taille() const { return base.size() - retraits.size() + v.size(); }
    // A merge that needs the list in one piece.
    void entiere() {
        if (!ajouts_seuls) return;
        VecteurTaches tout;
        tout.reserve(taille());
        for (const auto& t : troncons()) tout.insert(tout.end(), t.begin(), t.end());
        v = std::move(tout);
        base = {};
        retraits.clear();
        ajouts_seuls = false;
    }
};

// How the history has a copy merged.
enum class Voie {
    partie,   // nothing of it is new to the list: it goes
    prise,    // merged against their last common list, or taken whole
    reunion,  // no common list known: the union, as without a history
    attente,  // a version not known yet: the history's copy may be on its way
};

// One copy merged into `v` (the whole list, named `liste`) through the
// history: against their last common list, or taken whole when it
// descends from the list. `ajoutes`: memos it brought.
Voie par_l_histoire(const plateforme::Dossier& d, const fs::path& nom,
                    const plateforme::Signature& s, ListeTenue& l, NomVersion& liste,
                    Histoire_& histoire, std::size_t& ajoutes) {
    VecteurTaches& v = l.v;
    // Without any history here, none is on its way either.
    const bool attendre = histoire.attendre && histoire.h().taille() > 0;
    // A list the history does not know places no copy: none is read.
    if (histoire.h().trouver(liste) == nullptr) return attendre ? Voie::attente : Voie::reunion;
    CalculNom calcul;
    if (!parcourir_copie(d, nom, s, [&](std::span<const TTache> b) { calcul.ajouter(b); }))
        return Voie::reunion;
    const NomVersion copie = calcul.resultat();
    if (copie == liste) return Voie::partie;
    const Historique& h = histoire.h();
    if (h.trouver(copie) == nullptr) return attendre ? Voie::attente : Voie::reunion;
    // A list back to bytes it held before stands at two places at once.
    if (h.sur_boucle(copie) || h.sur_boucle(liste)) return Voie::reunion;
    if (h.est_ancetre(copie, liste)) return Voie::partie;
    if (h.est_ancetre(liste, copie)) {
        const std::optional<Ecart> e = h.ecart(liste, copie);
        if (!e) return Voie::reunion;
        l.entiere();
        VecteurTaches lue;
        if (!parcourir_copie(
                d, nom, s,
                [&](std::span<const TTache> b) { lue.insert(lue.end(), b.begin(), b.end()); }) ||
            nommer(lue) != copie)
            return Voie::reunion;
        for (const auto& [cle, n] : *e)
            if (n > 0) ajoutes += static_cast<std::size_t>(n);
        v = std::move(lue);
        liste = copie;
        return Voie::prise;
    }
    const std::vector<NomVersion> communs = h.ancetres_communs(liste, copie);
    if (communs.size() != 1) {
        // Several best common lists: their common records as the base.
        if (communs.empty()) return Voie::reunion;
        l.entiere();
        VecteurTaches autre;
        if (!parcourir_copie(d, nom, s, [&](std::span<const TTache> b) {
                autre.insert(autre.end(), b.begin(), b.end());
            }))
            return Voie::reunion;
        const qv::Decision dit = decider(h, v, autre, Provenance::copie);
        if (dit.issue != Issue::trois_voies) return Voie::reunion;
        VecteurTaches m = fusionner_selon(dit, v, autre);
        const std::size_t avant = v.size();
        Version n = nouvelle_version(
            h, m, {changement_entre(liste, v, m), changement_entre(copie, autre, m)});
        ajoutes += m.size() > avant ? m.size() - avant : 0;
        liste = n.nom;
        v = std::move(m);
        histoire.journal->historique.ajouter(n);
        histoire.nouvelles.push_back(std::move(n));
        return Voie::prise;
    }
    const NomVersion base = communs[0];
    // The copy's additions in the order its computer made them: its
    // records need not be read again.
    std::vector<const TTache*> ordre;
    const std::optional<Ecart> de_copie = h.ecart(base, copie, &ordre);
    std::optional<Ecart> de_liste = h.ecart(base, liste);
    if (!de_copie || !de_liste) return Voie::reunion;
    VecteurTaches retires_copie;
    VecteurTaches ajoutes_copie;
    for (const auto& [cle, n] : *de_copie) {
        TTache t;
        std::memcpy(&t, cle.data(), sizeof t);
        for (std::ptrdiff_t k = n; k < 0; ++k) retires_copie.push_back(t);
    }
    for (const TTache* t : ordre) {
        const auto i =
            de_copie->find(std::string_view(reinterpret_cast<const char*>(t), sizeof *t));
        for (std::ptrdiff_t k = i == de_copie->end() ? 0 : i->second; k > 0; --k)
            ajoutes_copie.push_back(*t);
    }
    Applique fait;
    fusionner_ecarts(
        l.base, l.retraits, v, retires_copie, ajoutes_copie,
        [&](std::string_view cle) {
            const auto i = de_liste->find(cle);
            return i == de_liste->end() ? std::ptrdiff_t{0} : i->second;
        },
        &fait);
    ajoutes += fait.ajoutes.size();
    // The merge descends from both: from the copy, by what the list had
    // over the base and this merge's own change, less the copy's.
    std::sort(fait.retires.begin(), fait.retires.end(),
              [](const TTache& a, const TTache& b) { return std::memcmp(&a, &b, sizeof a) < 0; });
    cumuler(*de_liste, fait.retires, fait.ajoutes);
    for (const auto& [cle, n] : *de_copie) (*de_liste)[cle] -= n;
    std::erase_if(*de_liste, [](const auto& e) { return e.second == 0; });
    const auto troncons = l.troncons();
    std::vector<Changement> parents;
    parents.push_back({liste, fait.retires, fait.ajoutes});
    parents.push_back(changement_selon(copie, std::move(*de_liste), Troncons(troncons)));
    Version n = nouvelle_version(h, Troncons(troncons), std::move(parents));
    liste = n.nom;
    histoire.journal->historique.ajouter(n);
    histoire.nouvelles.push_back(std::move(n));
    return Voie::prise;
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
                               std::uint64_t marge, const std::optional<Connue>& connue,
                               Histoire_& histoire) {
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
    const Historique* h = histoire.journal ? &histoire.h() : nullptr;
    if (!r.ajouts_seuls) {
        l = lire_liste(d, nom, liste, reste_de_confiance(d, nom, verrou), propre, h);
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
    ListeTenue tenue{
        r.ajouts_seuls ? connue->taches : std::span<const TTache>(), {}, v, r.ajouts_seuls};
    // Named at once only where the history places copies by it.
    NomVersion nom_liste;
    if (h != nullptr) nom_liste = r.ajouts_seuls ? nom_de(connue->empreinte) : nommer(v);
    // Another copy writes its history before its list: a list read after
    // the history was may be in it now.
    if (h != nullptr && h->trouver(nom_liste) == nullptr)
        histoire.journal->historique.unir(lire_journal(d, nom).historique);
    std::vector<CopieLue> prises;
    std::vector<fs::path> a_unir;
    // The history merges or drops the copies it can place.
    bool changee = false;
    for (const fs::path& copie : noms) {
        if (h == nullptr) {
            a_unir.push_back(copie);
            continue;
        }
        const plateforme::Signature s = d.examiner(copie);
        if (!s.regulier || s.liens > 1 || s.taille % sizeof(TTache) != 0 ||
            s.taille / sizeof(TTache) > tenue.taille() + marge) {
            r.laissees.push_back(d.chemin() / copie);
            continue;
        }
        std::size_t venus = 0;
        switch (par_l_histoire(d, copie, s, tenue, nom_liste, histoire, venus)) {
            case Voie::partie:
                prises.push_back({copie, s});
                break;
            case Voie::prise:
                prises.push_back({copie, s});
                r.de_copies += venus;
                changee = true;
                break;
            case Voie::reunion:
                a_unir.push_back(copie);
                break;
            case Voie::attente:
                r.en_attente.push_back(d.chemin() / copie);
                break;
        }
    }
    // The union counts every record of the caller's list.
    if (!tenue.retraits.empty() && !a_unir.empty()) tenue.entiere();
    const std::span<const TTache> base = tenue.base;
    const std::size_t avant_union = v.size();
    // The union's table of the list is made only for copies to unite.
    if (!a_unir.empty()) {
        // The bound counts against the list as read, whatever the copies
        // before brought.
        Budget budget{base.size() + v.size(), marge};
        FusionCopies fusion(base, v);
        for (const fs::path& copie : a_unir) {
            plateforme::Signature s;
            const std::size_t avant = v.size();
            if (!prendre_copie(d, copie, fusion, budget, s)) {
                r.laissees.push_back(d.chemin() / copie);
                continue;
            }
            r.de_copies += v.size() - avant;
            // A copy that brought something, or lacks some of the list's
            // memos (deleted there, or never there: no telling), may have
            // had a deletion undone.
            const std::uint64_t de_la_liste = s.taille / sizeof(TTache) - (v.size() - avant);
            r.reunion = r.reunion || v.size() > avant || de_la_liste < base.size() + avant;
            prises.push_back({copie, s});
        }
    }
    const auto troncons = tenue.troncons();
    std::vector<std::span<const std::byte>> morceaux;
    for (const auto& t : troncons) morceaux.push_back(std::as_bytes(t));
    if (h == nullptr || v.size() > avant_union) {
        if (h != nullptr) {
            // The union's list follows the list it added to.
            const std::span<const TTache> venus(v.data() + avant_union, v.size() - avant_union);
            Version u =
                nouvelle_version(*h, Troncons(troncons),
                                 {{nom_liste, {}, VecteurTaches(venus.begin(), venus.end())}});
            for (Version& racine : racines_inconnues(*h, u))
                histoire.nouvelles.push_back(std::move(racine));
            nom_liste = u.nom;
            histoire.nouvelles.push_back(std::move(u));
        } else {
            CalculNom calcul;
            for (const auto& t : troncons) calcul.ajouter(t);
            nom_liste = calcul.resultat();
        }
    }
    // The list's name, known all along, is its digest.
    r.signature = l.signature;
    r.empreinte = {nom_liste.haut, nom_liste.bas, tenue.taille()};
    r.retraits = tenue.retraits;
    // A leftover taken in may only have removed memos: the list changed all
    // the same.
    const bool ecrire =
        r.de_copies + l.du_reste > 0 || l.reste_a_la_place || l.reste_avance || changee;
    // The history first, as a save writes it.
    if (h != nullptr && (ecrire || !histoire.nouvelles.empty() || !histoire.journal->unis.empty()))
        r.historique = ecrire_journal(d, verrou, nom, *histoire.journal, histoire.nouvelles);
    if (ecrire) {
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
                         std::uint64_t marge, std::span<const TTache> connue, Histoire histoire,
                         bool attendre) {
    VecteurTaches a_soi;
    VecteurTaches& m = memoire ? *memoire : a_soi;
    const plateforme::Dossier d(chemin.has_parent_path() ? chemin.parent_path() : fs::path("."));
    const fs::path nom = chemin.filename();
    const std::vector<fs::path> noms = noms_de_copies(d, nom);
    const bool historique = histoire == Histoire::tenue && journal_a_unir(d, nom);
    if (noms.empty() && !d.examiner(plateforme::nom_complet(nom)).present &&
        !d.examiner(plateforme::nom_ecarte(nom)).present) {
        if (!historique) return {};
        // Only the history's own copies: united, the list untouched.
        const plateforme::Verrou verrou = verrouiller(d, nom, attente);
        Journal j = lire_journal(d, nom);
        Reprise r;
        r.historique = ecrire_journal(d, verrou, nom, j, {});
        return r;
    }
    const plateforme::Verrou verrou = verrouiller(d, nom, attente);
    std::optional<Journal> journal;
    if (histoire == Histoire::tenue) journal = lire_journal(d, nom);
    Histoire_ h{journal ? &*journal : nullptr, {}, attendre};
    std::optional<Connue> c;
    if (!connue.empty()) c = Connue{connue, empreinte(connue)};
    for (int tour = 0; tour < tours_max; ++tour) {
        if (std::optional<Reprise> r = un_tour(d, verrou, nom, noms, propre, m, marge, c, h))
            return *r;
    }
    throw ListeOccupee();
}

}  // namespace qv
