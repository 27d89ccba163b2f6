// The history's reader on any bytes, and the merge of two lists through a
// history: the first byte chooses. Odd: the rest is a history file, read
// then written again, and what is read back is the same. Even: the rest
// drives saves and merges of three copies over six memos (repeats abound)
// into one history, which is then written, torn at a place the input gives
// and read back; two of the lists are merged through it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "historique.h"
#include "memos.h"
#include "relecture.h"
#include "verifier.h"

namespace {

using namespace qv;
using fuzz::cle;
using fuzz::compter;
using fuzz::Lecteur;
using fuzz::memo;

void relire(std::span<const std::uint8_t> octets) {
    const LectureHistorique l = lire_historique(octets);
    VERIFIER(l.octets_ecartes <= octets.size());
    const auto ecrits = ecrire_historique(l.historique);
    const LectureHistorique relu = lire_historique(ecrits);
    VERIFIER(relu.etat == EtatHistorique::intact);
    VERIFIER(ecrire_historique(relu.historique) == ecrits);
    // The graph's walks end on any graph the bytes make.
    (void)l.historique.tetes();
    for (const auto& [nom, v] : l.historique.versions()) {
        (void)l.historique.sur_boucle(nom);
        for (const Changement& c : v.changements)
            (void)l.historique.ancetres_communs(nom, c.parent);
    }
}

// Whatever the decision, a record both lists and the base hold stays, as
// many times as all three hold it; and a list is never lost by a union.
void verifier_fusion(const Historique& h, std::span<const TTache> disque,
                     std::span<const TTache> autre) {
    const Decision d = decider(h, disque, autre, Provenance::copie);
    const VecteurTaches m = fusionner_selon(d, disque, autre);
    const auto cm = compter(m), cd = compter(disque), ca = compter(autre);
    const auto cb = compter(d.base);
    for (const auto& [k, n] : cd) {
        const auto a = ca.find(k);
        if (a == ca.end()) continue;
        long attendu = std::min(n, a->second);
        if (d.issue == Issue::trois_voies) {
            const auto b = cb.find(k);
            attendu = std::min(attendu, b == cb.end() ? 0 : b->second);
        }
        const auto i = cm.find(k);
        VERIFIER(i != cm.end() ? i->second >= attendu : attendu == 0);
    }
    if (d.issue == Issue::reunion) {
        for (const auto& [k, n] : cd) VERIFIER(cm.at(k) >= n);
        for (const auto& [k, n] : ca) VERIFIER(cm.at(k) >= n);
    }
}

void jouer(Lecteur& l) {
    Historique h;
    VecteurTaches listes[3];
    NomVersion noms[3];
    Version v0 = nouvelle_version(h, std::span<const TTache>(), {});
    for (NomVersion& n : noms) n = v0.nom;
    h.ajouter(std::move(v0));
    const int pas = l.suivant() % 24;
    for (int k = 0; k < pas; ++k) {
        const int op = l.suivant();
        const int i = op % 3;
        if ((op / 3) % 3 != 0) {
            VecteurTaches nouvelle = listes[i];
            const int x = l.suivant();
            if (x % 2 == 0 || nouvelle.empty()) {
                nouvelle.push_back(memo(x / 2 % 6));
            } else {
                nouvelle.erase(nouvelle.begin() + (x / 2) % static_cast<int>(nouvelle.size()));
            }
            Version v =
                nouvelle_version(h, nouvelle, {changement_entre(noms[i], listes[i], nouvelle)});
            noms[i] = v.nom;
            listes[i] = std::move(nouvelle);
            h.ajouter(std::move(v));
        } else {
            const int j = (i + 1 + (op / 9) % 2) % 3;
            verifier_fusion(h, listes[i], listes[j]);
            const Decision d = decider(h, listes[i], listes[j], Provenance::copie);
            VecteurTaches m = fusionner_selon(d, listes[i], listes[j]);
            if (d.issue != Issue::avance) {
                Version v = nouvelle_version(h, m,
                                             {changement_entre(noms[i], listes[i], m),
                                              changement_entre(noms[j], listes[j], m)});
                h.ajouter(std::move(v));
            }
            noms[i] = noms[j] = nommer(m);
            listes[i] = m;
            listes[j] = std::move(m);
        }
    }
    const LectureHistorique relu = fuzz::relire_dechire(h, l);
    verifier_fusion(relu.historique, listes[0], listes[1]);
    verifier_fusion(relu.historique, listes[2], listes[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    if (taille == 0) return 0;
    if (donnees[0] % 2 == 1) {
        relire({donnees + 1, taille - 1});
    } else {
        Lecteur l{donnees + 1, taille - 1};
        jouer(l);
    }
    return 0;
}
