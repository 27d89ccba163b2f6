// History bytes and lists merged through them. The input gives a history
// file (any bytes), then drives three computers over six memos (repeats
// abound), each with its list and its own copy of the history: saves, a
// history's copy delivered to another, a conflict copy or a save's
// leftover taken back, a table with unsaved changes saved over another's
// list. Every merge is checked as the merge targets check theirs: every
// record both lists hold stays, nothing either never had comes in, a union
// keeps both, a three-way merge gives per record what its base says; two
// conflict copies swapped give the same records; and two computers holding
// the same versions, come in another order, write the same history and
// merge to the same bytes. The program's own merge of a copy, through each
// side's change record by record, is held to the three-way merge.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fusion.h"
#include "historique.h"
#include "memos.h"
#include "relecture.h"
#include "verifier.h"

namespace {

using namespace qv;
using fuzz::cle;
using fuzz::commence_par;
using fuzz::compter;
using fuzz::Lecteur;
using fuzz::memes;
using fuzz::memo;
using fuzz::nombre;
using fuzz::trois_voies;

std::map<std::string, long> apres(std::span<const TTache> liste, std::span<const TTache> retires,
                                  std::span<const TTache> ajoutes) {
    auto c = compter(liste);
    for (const TTache& t : retires) --c[cle(t)];
    for (const TTache& t : ajoutes) ++c[cle(t)];
    std::erase_if(c, [](const auto& e) { return e.second == 0; });
    return c;
}

// The merge the program runs on a conflict copy that shares one best
// common list with the list: each side's change from it known record by
// record (Historique::ecart), the copy's applied over the list
// (fusionner_ecarts). The same records as the three-way merge against that
// list, and the merge's edges lead from each side to it.
void verifier_ecarts(const Historique& h, std::span<const TTache> disque,
                     std::span<const TTache> copie) {
    const NomVersion nd = nommer(disque), nc = nommer(copie);
    if (nd == nc || !h.trouver(nd) || !h.trouver(nc) || h.sur_boucle(nd) || h.sur_boucle(nc) ||
        h.est_ancetre(nc, nd) || h.est_ancetre(nd, nc))
        return;
    const std::vector<NomVersion> communs = h.ancetres_communs(nd, nc);
    if (communs.size() != 1) return;
    const std::optional<Ecart> de_copie = h.ecart(communs[0], nc);
    std::optional<Ecart> de_liste = h.ecart(communs[0], nd);
    if (!de_copie || !de_liste) return;
    VecteurTaches retires, ajoutes;
    for (const auto& [k, n] : *de_copie) {
        TTache t;
        std::memcpy(&t, k.data(), sizeof t);
        for (std::ptrdiff_t j = n; j < 0; ++j) retires.push_back(t);
    }
    // What the copy added: of a record added n times, its last n places.
    Ecart reste = *de_copie;
    std::vector<bool> pris(copie.size());
    for (std::size_t i = copie.size(); i-- > 0;) {
        const auto r =
            reste.find(std::string_view(reinterpret_cast<const char*>(&copie[i]), sizeof(TTache)));
        if (r != reste.end() && r->second > 0) {
            --r->second;
            pris[i] = true;
        }
    }
    for (std::size_t i = 0; i < copie.size(); ++i)
        if (pris[i]) ajoutes.push_back(copie[i]);
    // The list held as the caller's first half, left as it is, then the
    // rest: the merge takes out of the first half by its places.
    const std::size_t moitie = disque.size() / 2;
    const std::span<const TTache> tenue(disque.data(), moitie);
    std::vector<std::size_t> retraits;
    VecteurTaches suite(disque.begin() + static_cast<std::ptrdiff_t>(moitie), disque.end());
    Applique fait;
    fusionner_ecarts(
        tenue, retraits, suite, retires, ajoutes,
        [&](std::string_view k) {
            const auto i = de_liste->find(k);
            return i == de_liste->end() ? std::ptrdiff_t{0} : i->second;
        },
        &fait);
    VERIFIER(std::is_sorted(retraits.begin(), retraits.end()) &&
             std::adjacent_find(retraits.begin(), retraits.end()) == retraits.end());
    VecteurTaches m;
    for (std::size_t i = 0, k = 0; i < tenue.size(); ++i) {
        if (k < retraits.size() && retraits[k] == i) {
            ++k;
            continue;
        }
        m.push_back(tenue[i]);
    }
    m.insert(m.end(), suite.begin(), suite.end());
    const Decision d = decider(h, disque, copie, Provenance::copie);
    if (d.issue == Issue::trois_voies)
        VERIFIER(compter(m) == compter(fusionner_selon(d, disque, copie)));
    VERIFIER(apres(disque, fait.retires, fait.ajoutes) == compter(m));
    // The edge from the copy: what the list had over the base and this
    // merge's own change, less the copy's.
    std::sort(fait.retires.begin(), fait.retires.end(),
              [](const TTache& a, const TTache& b) { return std::memcmp(&a, &b, sizeof a) < 0; });
    cumuler(*de_liste, fait.retires, fait.ajoutes);
    for (const auto& [k, n] : *de_copie) (*de_liste)[k] -= n;
    std::erase_if(*de_liste, [](const auto& e) { return e.second == 0; });
    const Changement vers_copie = changement_selon(nc, std::move(*de_liste), m);
    VERIFIER(apres(copie, vers_copie.retires, vers_copie.ajoutes) == compter(m));
}

// The checks that hold whatever the history says, even made up: it picks
// the base, never what a merge of two lists may hold.
std::pair<Decision, VecteurTaches> verifier_fusion(
    const Historique& h, std::span<const TTache> disque, std::span<const TTache> autre,
    Provenance provenance, std::optional<NomVersion> base_autre = std::nullopt) {
    Decision d = decider(h, disque, autre, provenance, base_autre);
    VecteurTaches m = fusionner_selon(d, disque, autre);
    const auto cm = compter(m), cd = compter(disque), ca = compter(autre), cb = compter(d.base);
    std::map<std::string, long> tous = cm;
    for (const auto& [k, n] : cd) tous[k] += 0;
    for (const auto& [k, n] : ca) tous[k] += 0;
    for (const auto& [k, ignore] : tous) {
        const long nm = nombre(cm, k), nd = nombre(cd, k), na = nombre(ca, k);
        VERIFIER(nm >= std::min(nd, na));
        VERIFIER(nm <= std::max(nd, na));
        if (d.issue == Issue::reunion) VERIFIER(nm == std::max(nd, na));
        if (d.issue == Issue::trois_voies) VERIFIER(nm == trois_voies(nombre(cb, k), nd, na));
    }
    switch (d.issue) {
        case Issue::avance:
            VERIFIER(memes(m, d.prendre_disque ? disque : autre));
            break;
        case Issue::restauration:
            VERIFIER(provenance == Provenance::table);
            VERIFIER(memes(m, disque));
            break;
        case Issue::reunion:
            // The disk's list first, as it was: a union only appends.
            VERIFIER(commence_par(m, disque));
            break;
        case Issue::trois_voies:
            break;
    }
    // Two conflict copies: which one is the list does not change what the
    // merge holds.
    if (provenance == Provenance::copie) {
        verifier_ecarts(h, disque, autre);
        const Decision e = decider(h, autre, disque, provenance);
        VERIFIER(compter(fusionner_selon(e, autre, disque)) == cm);
    }
    return {std::move(d), std::move(m)};
}

// One computer: its list, its name, its copy of the history.
struct Ordinateur {
    VecteurTaches liste;
    NomVersion nom;
    Historique historique;
};

void changer(Lecteur& l, VecteurTaches& liste) {
    const int x = l.suivant();
    const int k = x / 3 % 6;
    if (x % 3 == 0 || liste.empty()) {
        liste.push_back(memo(k));
    } else {
        const auto i = liste.begin() + (x / 18) % static_cast<int>(liste.size());
        if (x % 3 == 1) {
            liste.erase(i);
        } else {
            *i = memo(k);
        }
    }
}

void enregistrer(Ordinateur& o, VecteurTaches nouvelle) {
    Version v =
        nouvelle_version(o.historique, nouvelle, {changement_entre(o.nom, o.liste, nouvelle)});
    o.nom = v.nom;
    o.liste = std::move(nouvelle);
    o.historique.ajouter(std::move(v));
}

// `o` merges with the disk's list `autre`: a conflict copy, or its table's
// records from the base `base` (named `base_autre`); then saves the merge
// as a version with both as parents, but for a fast-forward.
void reprendre(Ordinateur& o, std::span<const TTache> disque, std::span<const TTache> autre,
               Provenance provenance, std::optional<NomVersion> base_autre,
               std::span<const TTache> base = {}) {
    auto [d, m] = verifier_fusion(o.historique, disque, autre, provenance, base_autre);
    if (d.issue == Issue::avance) {
        o.nom = nommer(m);
        o.liste = std::move(m);
        return;
    }
    std::vector<Changement> c{changement_entre(nommer(disque), disque, m)};
    c.push_back(base_autre ? changement_entre(*base_autre, base, m)
                           : changement_entre(nommer(autre), autre, m));
    Version v = nouvelle_version(o.historique, m, std::move(c));
    o.nom = v.nom;
    o.liste = std::move(m);
    o.historique.ajouter(std::move(v));
}

void jouer(Lecteur& l, const Historique& lu) {
    Ordinateur o[3];
    Version v0 = nouvelle_version(lu, std::span<const TTache>(), {});
    for (Ordinateur& x : o) {
        x.nom = v0.nom;
        x.historique = lu;
        x.historique.ajouter(v0);
    }
    for (int pas = l.suivant() % 32; pas > 0; --pas) {
        const int op = l.suivant();
        Ordinateur& ici = o[op % 3];
        Ordinateur& la = o[(op % 3 + 1 + op / 3 % 2) % 3];
        switch (op / 6 % 4) {
            case 0: {
                VecteurTaches nouvelle = ici.liste;
                for (int n = 1 + l.suivant() % 3; n > 0; --n) changer(l, nouvelle);
                enregistrer(ici, std::move(nouvelle));
                break;
            }
            case 1:  // the engine delivers one computer's history to another
                la.historique.unir(ici.historique);
                break;
            case 2:  // `la`'s list came as a conflict copy, or as a save's leftover
                reprendre(ici, ici.liste, la.liste,
                          op / 24 % 2 ? Provenance::reste : Provenance::copie, std::nullopt);
                break;
            default: {
                // `ici`'s table, changed since its base, saved over the list
                // `la` wrote there meanwhile.
                VecteurTaches table = ici.liste;
                for (int n = l.suivant() % 3; n > 0; --n) changer(l, table);
                const NomVersion base = ici.nom;
                const VecteurTaches lue = ici.liste;
                const VecteurTaches disque = la.liste;
                ici.historique.unir(la.historique);
                reprendre(ici, disque, table, Provenance::table, base, lue);
            }
        }
    }
    // Two computers holding the same versions, come in other orders: the
    // same file, the same merge, the same file after it.
    Historique h1 = lu, h2 = o[1].historique;
    h1.unir(o[0].historique);
    h1.unir(o[1].historique);
    h2.unir(o[0].historique);
    h2.unir(lu);
    VERIFIER(ecrire_historique(h1) == ecrire_historique(h2));
    for (const auto& [i, j] : {std::pair{0, 1}, std::pair{1, 2}, std::pair{2, 0}}) {
        Ordinateur a{o[i].liste, o[i].nom, h1}, b{o[i].liste, o[i].nom, h2};
        reprendre(a, a.liste, o[j].liste, Provenance::copie, std::nullopt);
        reprendre(b, b.liste, o[j].liste, Provenance::copie, std::nullopt);
        VERIFIER(memes(a.liste, b.liste));
        VERIFIER(ecrire_historique(a.historique) == ecrire_historique(b.historique));
    }
    // Torn where the input says, read back: only versions it held.
    const LectureHistorique relu = fuzz::relire_dechire(h1, l);
    verifier_fusion(relu.historique, o[0].liste, o[2].liste, Provenance::copie);
}

}  // namespace

// Two bytes give the history file's length, its bytes follow; the rest
// drives the computers.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    Lecteur l{donnees, taille};
    const std::span<const std::uint8_t> fichier = l.prendre(l.deux_octets());
    const LectureHistorique lu = lire_historique(fichier);
    VERIFIER(lu.octets_ecartes <= fichier.size());
    jouer(l, lu.historique);
    return 0;
}
