// Two copies of one list: the input gives the list both read, then what each
// changed (adds, removals, changes over six memos, so that repeats abound);
// one saved first, the other's save merges. Also the merge of a conflict
// copy, alone or several streamed in one pass, and the digest that tells a
// list changed.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fusion.h"
#include "memos.h"
#include "table_taches.h"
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

// A conflict copy merged the plain way: each of its records matches one
// of the list's while any is left, else it goes at the end.
std::vector<TTache> par_comptes(std::span<const TTache> liste, std::span<const TTache> copie) {
    auto restent = compter(liste);
    std::vector<TTache> r(liste.begin(), liste.end());
    for (const TTache& t : copie) {
        long& n = restent[cle(t)];
        if (n > 0) {
            --n;
        } else {
            r.push_back(t);
        }
    }
    return r;
}

// Reads the input a byte at a time; zeros once it is used up.
// One change by the byte `op`: add, remove or change a memo.
void changer(Lecteur& l, TableTaches* table, std::vector<TTache>* liste) {
    const int op = l.suivant();
    const int k = op % 6;
    const int taille = table ? table->nb_taches() : static_cast<int>(liste->size());
    const int i = taille == 0 ? 0 : l.suivant() % taille;
    switch ((op / 6) % 3) {
        case 0:
            if (table) {
                table->ajouter(std::string(1, static_cast<char>('a' + k)), 0, false, 45000);
            } else {
                liste->push_back(memo(k));
            }
            break;
        case 1:
            if (taille == 0) break;
            if (table) {
                table->supprimer(i);
            } else {
                liste->erase(liste->begin() + i);
            }
            break;
        default:
            if (taille == 0) break;
            if (table) {
                table->remplacer(i, std::string(1, static_cast<char>('a' + k)), 0, false);
            } else {
                (*liste)[static_cast<std::size_t>(i)] = memo(k);
            }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    Lecteur l{donnees, taille};
    std::vector<TTache> base;
    for (int n = l.suivant() % 12; n > 0; --n) base.push_back(memo(l.suivant() % 6));
    const int ops_autre = l.suivant() % 8;
    const int ops_ici = l.suivant() % 8;

    std::vector<TTache> disque = base;  // the other copy saved this
    for (int j = 0; j < ops_autre; ++j) changer(l, nullptr, &disque);
    TableTaches ici;
    auto zone = ici.preparer_fin(base.size());
    if (!base.empty()) std::memcpy(zone.data(), base.data(), base.size() * sizeof(TTache));
    ici.valider_fin(base.size());
    ici.fixer_base();
    for (int j = 0; j < ops_ici; ++j) changer(l, &ici, nullptr);

    std::vector<TTache> retires;
    std::vector<TTache> ajoutes;
    ici.changements(retires, ajoutes);
    const VecteurTaches r = fusionner(disque, ici.taches(), retires, ajoutes);

    // Per memo: what the other copy has, plus this one's change where the
    // other did not make it already.
    const auto b = compter(base);
    const auto d = compter(disque);
    const auto c = compter(ici.taches());
    const auto res = compter(r);
    for (int k = 0; k < 6; ++k) {
        const std::string x = cle(memo(k));
        VERIFIER(nombre(res, x) == fuzz::trois_voies(nombre(b, x), nombre(d, x), nombre(c, x)));
    }
    // The file's memos keep their order; this copy's come after, in its order.
    std::size_t j = 0;
    std::size_t pris = 0;
    for (; j < r.size(); ++j) {
        while (pris < disque.size() && cle(disque[pris]) != cle(r[j])) ++pris;
        if (pris == disque.size()) break;
        ++pris;
    }
    for (std::size_t m = j, a = 0; m < r.size(); ++m, ++a) {
        while (a < ajoutes.size() && cle(ajoutes[a]) != cle(r[m])) ++a;
        VERIFIER(a < ajoutes.size());
    }
    // The merge written, then read as the base: its digest is the list's.
    VERIFIER(empreinte(r) == empreinte(std::vector<TTache>(r.begin(), r.end())));
    VERIFIER((empreinte(disque) == empreinte(ici.taches())) ==
             (compter(disque) == compter(ici.taches()) && memes(disque, ici.taches())));

    // A conflict copy: the list, then what the copy has more, in its order;
    // the same files merged on either computer give the same list.
    const VecteurTaches k1 = fusionner_copie(disque, ici.taches());
    VERIFIER(k1.size() == disque.size() + nouveaux_de_copie(disque, ici.taches()));
    VERIFIER(commence_par(k1, disque));
    const auto ck = compter(k1);
    for (const auto& [x, n] : ck) {
        VERIFIER(n == std::max(nombre(d, x), nombre(c, x)));
    }

    // Several copies merged in one pass each, streamed in blocks of any
    // size, some cut short: the same bytes as fusionner_copie copy by copy
    // over those read whole.
    VecteurTaches fusion(disque.begin(), disque.end());
    VecteurTaches attendu(disque.begin(), disque.end());
    FusionCopies copies(fusion);
    for (int n = 1 + l.suivant() % 4; n > 0; --n) {
        const int source = l.suivant() % 3;
        const std::span<const TTache> depart = source == 0   ? std::span<const TTache>(base)
                                               : source == 1 ? std::span<const TTache>(k1)
                                                             : ici.taches();
        std::vector<TTache> copie(depart.begin(), depart.end());
        for (int j = l.suivant() % 6; j > 0; --j) changer(l, nullptr, &copie);
        // Records of their own, in numbers, so that the table grows and
        // closes up over runs.
        for (int j = l.suivant() % 48; j > 0; --j) {
            TTache t = memo(0);
            t.date_creation = l.suivant();
            copie.insert(copie.begin() + l.suivant() % (copie.size() + 1), t);
        }
        const int coupure = l.suivant();
        const bool coupee = coupure % 4 == 0;
        const std::size_t lus = coupee ? coupure / 4 % (copie.size() + 1) : copie.size();
        for (std::size_t i = 0; i < lus;) {
            const int b = l.suivant() % 7;
            const std::size_t bloc = std::min(lus - i, b == 6 ? std::size_t{0} : 1u + b);
            copies.ajouter(std::span<const TTache>(copie).subspan(i, bloc));
            i += bloc;
        }
        if (coupee) {
            copies.annuler_copie();
        } else {
            VERIFIER(copies.ajoutes_copie() == nouveaux_de_copie(attendu, copie));
            VecteurTaches k = fusionner_copie(attendu, copie);
            VERIFIER(memes(k, par_comptes(attendu, copie)));
            attendu = std::move(k);
        }
        VERIFIER(memes(fusion, attendu));
        copies.commencer_copie();
    }
    return 0;
}
