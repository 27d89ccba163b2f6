// Two copies of the program on one list: what either saved is kept, what
// either removed stays removed, whichever saves last.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fichiers.h"
#include "fichiers_test.h"
#include "fusion.h"
#include "liste_fichier.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::ecrire_octets;
using test::lettres;
using test::lire_octets;
using test::octets_de;
using test::RepertoireTemp;

// Memos named by one letter each; a list is its letters in order.
TTache memo(char c) { return test::tache(std::string(1, c), 45000, 1, 45000); }

std::string octets_liste(const std::string& lettres) {
    std::string s;
    for (const char c : lettres) s += octets_de(memo(c));
    return s;
}

std::string lettres_fichier(const fs::path& chemin) {
    TableTaches t;
    charger_liste(chemin, t);
    return lettres(t.taches());
}

int ligne(const TableTaches& t, char c) {
    for (int i = 0; i < t.nb_taches(); ++i) {
        if (!t[i].texte().empty() && t[i].texte()[0] == c) return i;
    }
    ADD_FAILURE() << c << " absent";
    return 0;
}

// "+d" adds d, "-b" removes the first b, "b>x" changes the first b into x,
// as the main window's commands do.
void appliquer(TableTaches& t, const std::string& operations) {
    std::istringstream mots(operations);
    std::string op;
    while (mots >> op) {
        if (op[0] == '+') {
            t.ajouter(op.substr(1), 45000, true, 45000);
        } else if (op[0] == '-') {
            t.supprimer(ligne(t, op[1]));
        } else {
            t.remplacer(ligne(t, op[0]), op.substr(2), 45000, true);
        }
    }
}

TEST(Fusion, DeuxCopiesEnregistrentLUneApresLAutre) {
    struct Cas {
        const char* nom;
        const char* base;  // "-": no file yet
        const char* a;     // saved first
        const char* b;     // saved next, without having seen a's save
        const char* attendu;
    };
    for (const Cas& c : {
             Cas{"ajout et ajout", "ab", "+c", "+d", "abcd"},
             Cas{"retrait et ajout", "abc", "-b", "+d", "acd"},
             Cas{"la meme modifiee des deux cotes", "abc", "b>x", "b>y", "axcy"},
             Cas{"retiree d'un cote, modifiee de l'autre", "abc", "-b", "b>y", "acy"},
             Cas{"modifiee d'un cote, retiree de l'autre", "abc", "b>x", "-b", "axc"},
             Cas{"doublons, un retire", "aab", "-a", "+c", "abc"},
             // Both left the list the same: one change, made twice.
             Cas{"doublons, chacun en retire un", "aab", "-a", "-a", "ab"},
             Cas{"sans fichier au depart", "-", "+a", "+b", "ab"},
             Cas{"l'autre vide la liste", "abc", "-a -b -c", "+d", "d"},
             Cas{"le meme memo ajoute des deux cotes", "a", "+b", "+b", "ab"},
             Cas{"le meme ajoute, et un autre", "a", "+b +c", "+b", "abc"},
             Cas{"ajoute deux fois ici, une la-bas", "a", "+b", "+b +b", "abb"},
             Cas{"modifiee sans changement", "abc", "+d", "b>b", "abcd"},
             Cas{"retiree puis remise", "abc", "+d", "-b +b", "abcd"},
             Cas{"rien de l'autre cote", "abc", "", "-a +e", "bce"},
         }) {
        RepertoireTemp dir;
        const fs::path liste = dir / "liste.dat";
        if (std::string(c.base) != "-") ecrire_octets(liste, octets_liste(c.base));
        TableTaches a;
        TableTaches b;
        charger_liste(liste, a);
        charger_liste(liste, b);
        appliquer(a, c.a);
        appliquer(b, c.b);
        EXPECT_FALSE(enregistrer_liste(liste, a).fusion) << c.nom;
        // Said only when the window then shows something new.
        const bool nouveau = lettres(b.taches()) != c.attendu;
        EXPECT_EQ(enregistrer_liste(liste, b).fusion, nouveau) << c.nom;
        EXPECT_EQ(lettres_fichier(liste), c.attendu) << c.nom;
        // The window shows what the file holds; its next save changes nothing.
        EXPECT_EQ(lettres(b.taches()), c.attendu) << c.nom;
        EXPECT_FALSE(enregistrer_liste(liste, b).fusion) << c.nom;
        EXPECT_EQ(lettres_fichier(liste), c.attendu) << c.nom;
        // The first copy's next change merges in turn.
        appliquer(a, "+z");
        enregistrer_liste(liste, a);
        EXPECT_EQ(lettres_fichier(liste), std::string(c.attendu) + "z") << c.nom;
    }
}

TEST(Fusion, UneCopieSansModificationSuitLeFichier) {
    RepertoireTemp dir;
    const fs::path liste = dir / "liste.dat";
    ecrire_octets(liste, octets_liste("abc"));
    TableTaches a;
    TableTaches b;
    charger_liste(liste, a);
    charger_liste(liste, b);
    EXPECT_EQ(suivre_liste(liste, b), Suivi::inchange);
    appliquer(a, "-a b>x +d");
    enregistrer_liste(liste, a);
    EXPECT_EQ(suivre_liste(liste, b), Suivi::change);
    EXPECT_EQ(lettres(b.taches()), "xcd");
    EXPECT_EQ(suivre_liste(liste, b), Suivi::inchange);
    // Taken as its base: its own change then saves without a merge.
    appliquer(b, "+e");
    EXPECT_FALSE(enregistrer_liste(liste, b).fusion);
    EXPECT_EQ(lettres_fichier(liste), "xcde");
    // A list being replaced (gone for a moment, cut short) is looked at later.
    fs::remove(liste);
    EXPECT_EQ(suivre_liste(liste, b), Suivi::a_revoir);
    ecrire_octets(liste, octets_liste("cx").substr(0, 100));
    EXPECT_EQ(suivre_liste(liste, b), Suivi::change);
    EXPECT_EQ(lettres(b.taches()), "c");
}

TEST(Fusion, SaPropreListeDejaSurLeDisqueNEstPasDoublee) {
    // A save reported as failed may have put the list in place all the same.
    RepertoireTemp dir;
    const fs::path liste = dir / "liste.dat";
    ecrire_octets(liste, octets_liste("ab"));
    TableTaches t;
    charger_liste(liste, t);
    appliquer(t, "-a +c");
    ecrire_octets(liste, octets_liste("bc"));
    enregistrer_liste(liste, t);
    EXPECT_EQ(lettres_fichier(liste), "bc");
}

TEST(Fusion, UnEnregistrementCompletLaisseACoteEstGarde) {
    // A whole new list left beside a whole list by a save cut short: its
    // memos are kept, never deleted unseen.
    RepertoireTemp dir;
    const fs::path liste = dir / "liste.dat";
    ecrire_octets(liste, octets_liste("ab"));
    TableTaches t;
    charger_liste(liste, t);
    ecrire_octets(test::chemin_complet(liste), octets_liste("abx"));
    appliquer(t, "+c");
    EXPECT_TRUE(enregistrer_liste(liste, t).fusion);
    EXPECT_EQ(lettres_fichier(liste), "abxc");
    EXPECT_FALSE(fs::exists(test::chemin_complet(liste)));
}

TEST(Fusion, CopieDeConflit) {
    struct Cas {
        const char* liste;
        const char* copie;
        const char* attendu;
    };
    for (const Cas& c : {
             Cas{"ab", "ac", "abc"},      // disjoint additions
             Cas{"axc", "abc", "axcb"},   // a memo changed on one side: both kept
             Cas{"aab", "aaab", "aaba"},  // repeats counted
             Cas{"ab", "", "ab"},         // an empty copy
             Cas{"", "ab", "ab"}, Cas{"abc", "cba", "abc"},  // the same memos in another order
         }) {
        std::vector<TTache> l;
        std::vector<TTache> k;
        for (const char x : std::string(c.liste)) l.push_back(memo(x));
        for (const char x : std::string(c.copie)) k.push_back(memo(x));
        std::string r;
        for (const TTache& m : fusionner_copie(l, k)) r += m.texte()[0];
        EXPECT_EQ(r, c.attendu) << c.liste << " + " << c.copie;
        EXPECT_EQ(nouveaux_de_copie(l, k), r.size() - l.size());
    }
}

TEST(CopiesDeConflit, Noms) {
    for (const char* nom : {
             "liste.sync-conflict-20261215-222816-42MXZSK.dat",
             "liste (conflicted copy).dat",
             "liste (conflicted copy 2026-12-15 222816).dat",
             "liste (Jean's conflicted copy 2026-12-15).dat",
             "liste (Jean's Conflicted Copy).dat",
             "liste_conflict-20261215-222816.dat",
             "liste (SFConflict jean@example.org 2026-12-15-22-28-16).dat",
         }) {
        EXPECT_TRUE(est_copie_de_conflit("liste.dat", nom)) << nom;
    }
    for (const char* nom : {
             "liste.dat",
             ".liste.dat.new",
             "liste.dat.new",
             ".liste.dat.tmp",
             "liste.sync-conflict-20261215-222816-42MXZSK.dat.tmp",
             "liste.sync-conflict-2026121-222816-42MXZSK.dat",
             "liste (1).dat",
             "liste (copie).dat",
             "autre.sync-conflict-20261215-222816-42MXZSK.dat",
             "listes (conflicted copy).dat",
             "liste_conflict-20261215.dat",
             ".syncthing.liste.dat.tmp",
         }) {
        EXPECT_FALSE(est_copie_de_conflit("liste.dat", nom)) << nom;
    }
}

TEST(CopiesDeConflit, ReprisesDansLaListePuisEffacees) {
    RepertoireTemp dir;
    const fs::path liste = dir / "liste.dat";
    ecrire_octets(liste, octets_liste("abc"));
    const fs::path syncthing = dir / "liste.sync-conflict-20261215-222816-42MXZSK.dat";
    const fs::path dropbox = dir / "liste (conflicted copy 2026-12-15 222816).dat";
    const fs::path deja = dir / "liste_conflict-20261215-222816.dat";
    const fs::path coupee = dir / "liste (SFConflict a@example.org 2026-12-15-22-28-16).dat";
    ecrire_octets(syncthing, octets_liste("abxd"));  // x changed there, d added
    ecrire_octets(dropbox, octets_liste("ee"));      // repeats count
    ecrire_octets(deja, octets_liste("ca"));         // nothing new
    ecrire_octets(coupee, octets_liste("zz").substr(0, 150));
    const Reprise r = reprendre_copies(liste, std::chrono::milliseconds(0));
    EXPECT_EQ(r.de_copies, 4u);
    EXPECT_EQ(r.d_interruption, 0u);
    // Name order: "liste (SF…" (left), "liste (conflicted…", "liste.sync…", "liste_…".
    EXPECT_EQ(lettres_fichier(liste), "abceexd");
    EXPECT_FALSE(fs::exists(syncthing));
    EXPECT_FALSE(fs::exists(dropbox));
    EXPECT_FALSE(fs::exists(deja));
    // Never merged in part: left where it is, and said.
    ASSERT_EQ(r.laissees.size(), 1u);
    EXPECT_EQ(r.laissees[0], coupee);
    EXPECT_TRUE(fs::exists(coupee));
    // Nothing more to do the next time.
    fs::remove(coupee);
    const Reprise encore = reprendre_copies(liste, std::chrono::milliseconds(0));
    EXPECT_EQ(encore.de_copies, 0u);
    EXPECT_EQ(lettres_fichier(liste), "abceexd");
}

TEST(CopiesDeConflit, DeuxOrdinateursArriventALaMemeListe) {
    // Each computer has the same list and the same copy: both merges give
    // the same bytes, so the sync engine has nothing left to tell apart.
    RepertoireTemp a;
    RepertoireTemp b;
    for (const RepertoireTemp* d : {&a, &b}) {
        ecrire_octets(*d / "liste.dat", octets_liste("abd"));
        ecrire_octets(*d / "liste.sync-conflict-20261215-222816-42MXZSK.dat", octets_liste("abce"));
        ecrire_octets(*d / "liste (conflicted copy).dat", octets_liste("af"));
        reprendre_copies(*d / "liste.dat", std::chrono::milliseconds(0));
    }
    EXPECT_EQ(lettres_fichier(a / "liste.dat"), "abdfce");
    EXPECT_EQ(lire_octets(a / "liste.dat"), lire_octets(b / "liste.dat"));
}

TEST(CopiesDeConflit, UnEnregistrementCompletACoteDUneListeCoupeeEstRepris) {
    // A key pulled while the list was rewritten left it cut to a whole
    // number of records, beside the whole new list: the load alone showed
    // the cut list, and the next save deleted the only whole copy.
    RepertoireTemp dir;
    const fs::path liste = dir / "liste.dat";
    const std::string entiere = test::liste_de(301, 'm');
    ecrire_octets(liste, entiere.substr(0, 256 * 80));
    ecrire_octets(test::chemin_complet(liste), entiere);
    TableTaches t;
    charger_liste(liste, t);
    EXPECT_EQ(t.nb_taches(), 256);
    const Reprise r = reprendre_copies(liste, std::chrono::milliseconds(0));
    EXPECT_EQ(r.d_interruption, 45u);
    EXPECT_EQ(lire_octets(liste), entiere);
    EXPECT_FALSE(fs::exists(test::chemin_complet(liste)));
    EXPECT_EQ(suivre_liste(liste, t), Suivi::change);
    EXPECT_EQ(t.nb_taches(), 301);
    // One that adds nothing simply goes.
    ecrire_octets(test::chemin_complet(liste), entiere.substr(0, 80 * 10));
    EXPECT_EQ(reprendre_copies(liste, std::chrono::milliseconds(0)).d_interruption, 0u);
    EXPECT_FALSE(fs::exists(test::chemin_complet(liste)));
    EXPECT_EQ(lire_octets(liste), entiere);
}

// The rule conflict copies are merged by, counted the plain way: each copy
// against the list as the copies before it left it.
std::vector<TTache> par_comptes(std::span<const TTache> liste,
                                const std::vector<std::vector<TTache>>& copies) {
    std::vector<TTache> l(liste.begin(), liste.end());
    for (const std::vector<TTache>& copie : copies) {
        std::map<std::string, int> restent;
        for (const TTache& t : l) ++restent[octets_de(t)];
        for (const TTache& t : copie) {
            int& n = restent[octets_de(t)];
            if (n > 0) {
                --n;
            } else {
                l.push_back(t);
            }
        }
    }
    return l;
}

std::vector<TTache> memos(std::string_view lettres) {
    std::vector<TTache> v;
    for (const char c : lettres) v.push_back(memo(c));
    return v;
}

// The ways a copy may come in blocks: every block size, and two blocks cut
// at every place (an empty one among them).
std::vector<std::vector<std::size_t>> decoupages(std::size_t n) {
    std::vector<std::vector<std::size_t>> d;
    for (std::size_t bloc = 1; bloc <= n; ++bloc) {
        std::vector<std::size_t> tailles;
        for (std::size_t i = 0; i < n; i += bloc) tailles.push_back(std::min(bloc, n - i));
        d.push_back(tailles);
    }
    for (std::size_t k = 0; k <= n; ++k) d.push_back({k, n - k});
    return d;
}

// Each cut with the list in the vector, then kept apart.
std::vector<std::pair<std::vector<std::size_t>, bool>> avec_et_sans_part(
    const std::vector<std::vector<std::size_t>>& decoupes) {
    std::vector<std::pair<std::vector<std::size_t>, bool>> r;
    for (const bool a_part : {false, true}) {
        for (const auto& d : decoupes) r.emplace_back(d, a_part);
    }
    return r;
}

void donner(FusionCopies& f, std::span<const TTache> copie,
            const std::vector<std::size_t>& tailles) {
    std::size_t i = 0;
    for (const std::size_t n : tailles) {
        f.ajouter(copie.subspan(i, n));
        i += n;
    }
}

// The merge over the list held in the vector, or over the list kept apart
// with only what the copies add in the vector: the same records either way.
struct SurLaListe {
    SurLaListe(const std::vector<TTache>& liste, bool a_part) {
        if (a_part) {
            base = liste;
            f.emplace(base, l);
        } else {
            l.assign(liste.begin(), liste.end());
            f.emplace(l);
        }
    }
    SurLaListe(const SurLaListe&) = delete;
    std::string octets() const { return octets_de(base) + octets_de(l); }
    std::string lettres() const { return test::lettres(base) + test::lettres(l); }
    std::size_t taille() const { return base.size() + l.size(); }

    std::span<const TTache> base;
    VecteurTaches l;
    std::optional<FusionCopies> f;
};

TEST(Fusion, CopiesDeConflitEnUnePasse) {
    struct Cas {
        const char* liste;
        std::vector<const char*> copies;
        const char* attendu;
    };
    for (const Cas& c : {
             Cas{"ab", {"ac"}, "abc"},
             Cas{"aab", {"aaab"}, "aaba"},
             Cas{"aab", {"bbbaaa"}, "aabbba"},  // repeats past the list's, in the copy's order
             Cas{"a", {"aaaa"}, "aaaa"},
             Cas{"", {"abca"}, "abca"},
             Cas{"ab", {""}, "ab"},
             Cas{"", {""}, ""},
             Cas{"abc", {"cba"}, "abc"},
             Cas{"ab", {"cdefgh"}, "abcdefgh"},
             // Each copy sees what the ones before it added.
             Cas{"a", {"ab", "bb", "cab"}, "abbc"},
             Cas{"", {"aa", "aaa", "a"}, "aaa"},
             Cas{"xy", {"", "z", "zz", "yz"}, "xyzz"},
         }) {
        const std::vector<TTache> liste = memos(c.liste);
        std::vector<std::vector<TTache>> copies;
        for (const char* k : c.copies) copies.push_back(memos(k));
        const std::vector<TTache> attendu = par_comptes(liste, copies);
        ASSERT_EQ(lettres(attendu), c.attendu) << c.liste;
        std::size_t plus_longue = 0;
        for (const auto& k : copies) plus_longue = std::max(plus_longue, k.size());
        // The same cut for every copy of the case, each cut in turn.
        for (const auto& [tailles_max, a_part] : avec_et_sans_part(decoupages(plus_longue))) {
            SurLaListe sur(liste, a_part);
            FusionCopies& f = *sur.f;
            std::vector<std::vector<TTache>> faites;
            for (std::size_t j = 0; j < copies.size(); ++j) {
                if (j != 0) f.commencer_copie();
                // The cut, trimmed to this copy.
                std::vector<std::size_t> tailles;
                std::size_t reste = copies[j].size();
                for (const std::size_t n : tailles_max) {
                    tailles.push_back(std::min(n, reste));
                    reste -= tailles.back();
                }
                tailles.push_back(reste);
                const std::size_t avant = sur.taille();
                donner(f, copies[j], tailles);
                faites.push_back(copies[j]);
                EXPECT_EQ(f.ajoutes_copie(), par_comptes(liste, faites).size() - avant)
                    << c.liste << ", copy " << j << (a_part ? ", apart" : "");
            }
            EXPECT_EQ(sur.octets(), octets_de(attendu)) << c.liste << ": " << sur.lettres();
        }
    }
}

TEST(Fusion, CopieDeConflitAnnuleeNeLaisseRien) {
    struct Cas {
        const char* liste;
        std::vector<const char*> avant;
        const char* annulee;  // cut short after each of its records in turn
        const char* apres;
    };
    for (const Cas& c : {
             // New records, repeats of new ones, of single ones, of repeated ones.
             Cas{"aab", {"c"}, "aaabbbccddx", "abcdd"},
             Cas{"a", {"aa"}, "aaab", "aaaab"},
             Cas{"", {}, "aa", "a"},
             Cas{"ab", {"ba"}, "", "c"},
             Cas{"abc", {"abcd"}, "dddcba", "ddd"},
         }) {
        const std::vector<TTache> liste = memos(c.liste);
        std::vector<std::vector<TTache>> avant;
        for (const char* k : c.avant) avant.push_back(memos(k));
        const std::vector<TTache> annulee = memos(c.annulee);
        const std::vector<TTache> apres = memos(c.apres);
        const std::vector<TTache> attendu_avant = par_comptes(liste, avant);
        std::vector<std::vector<TTache>> toutes = avant;
        toutes.push_back(apres);
        const std::vector<TTache> attendu = par_comptes(liste, toutes);
        for (std::size_t lus = 0; lus <= annulee.size(); ++lus) {
            for (const int cas : {0, 1, 2, 3}) {
                const bool puis_commencer = cas & 1;
                SurLaListe sur(liste, cas & 2);
                FusionCopies& f = *sur.f;
                for (const auto& k : avant) {
                    f.ajouter(k);
                    f.commencer_copie();
                }
                f.ajouter(std::span<const TTache>(annulee).first(lus));
                f.annuler_copie();
                EXPECT_EQ(sur.octets(), octets_de(attendu_avant)) << c.liste << " " << lus;
                EXPECT_EQ(f.ajoutes_copie(), 0u);
                if (puis_commencer) f.commencer_copie();
                f.ajouter(apres);
                EXPECT_EQ(sur.octets(), octets_de(attendu))
                    << c.liste << " " << lus << " " << cas << ": " << sur.lettres();
                EXPECT_EQ(f.ajoutes_copie(), attendu.size() - attendu_avant.size());
            }
        }
    }
}

TEST(Fusion, CopieDeConflitAnnuleeApresQueLaTableAGrandi) {
    // The table grows while copies come, a cancelled one among them: every
    // record must still be found, those of the cancelled copy nowhere.
    const auto numero = [](const char* prefixe, int k) {
        return test::tache(prefixe + std::to_string(k), 45000, 1);
    };
    std::vector<TTache> liste;
    for (int k = 0; k < 100; ++k) liste.push_back(numero("l", k % 80));  // repeats too
    std::vector<TTache> gardee = liste;
    for (int k = 0; k < 500; ++k) gardee.push_back(numero("g", k));
    std::reverse(gardee.begin(), gardee.end());
    std::vector<TTache> annulee;
    for (int k = 0; k < 3000; ++k) {
        annulee.push_back(numero("a", k));
        if (k % 7 == 0) annulee.push_back(numero("g", k % 600));
        if (k % 11 == 0) annulee.push_back(numero("a", k / 2));
    }
    // Then the list as it should be, shuffled, and some of what was cancelled.
    std::vector<TTache> apres = par_comptes(liste, {gardee});
    std::mt19937 alea(7);
    std::shuffle(apres.begin(), apres.end(), alea);
    for (int k = 0; k < 3000; k += 3) apres.push_back(numero("a", k));
    const std::vector<TTache> attendu_avant = par_comptes(liste, {gardee});
    const std::vector<TTache> attendu = par_comptes(liste, {gardee, apres});
    for (const std::size_t lus : {std::size_t{1}, std::size_t{700}, annulee.size()}) {
        VecteurTaches l(liste.begin(), liste.end());
        FusionCopies f(l);
        f.ajouter(gardee);
        f.commencer_copie();
        f.ajouter(std::span<const TTache>(annulee).first(lus));
        f.annuler_copie();
        EXPECT_EQ(octets_de(l), octets_de(attendu_avant)) << lus;
        f.ajouter(apres);
        EXPECT_EQ(octets_de(l), octets_de(attendu)) << lus;
        EXPECT_EQ(f.ajoutes_copie(), attendu.size() - attendu_avant.size()) << lus;
    }
    // Only new records, the table growing several times over while they
    // come, then taken out: clusters the growths laid out afresh close up.
    // Records of random bytes, so that the layouts vary whatever the hash.
    std::mt19937 octets(11);
    const auto au_hasard = [&] {
        TTache t;
        auto* p = reinterpret_cast<unsigned char*>(&t);
        for (std::size_t i = 0; i < sizeof t; ++i) p[i] = static_cast<unsigned char>(octets());
        return t;
    };
    for (const int n : {0, 1, 11, 60}) {
        std::vector<TTache> petite;
        for (int k = 0; k < n; ++k) petite.push_back(au_hasard());
        for (int nouveaux = 500; nouveaux <= 5000; nouveaux += 250) {
            VecteurTaches l(petite.begin(), petite.end());
            FusionCopies f(l);
            std::vector<TTache> copie;
            for (int k = 0; k < nouveaux; ++k) copie.push_back(au_hasard());
            f.ajouter(copie);
            f.annuler_copie();
            ASSERT_EQ(octets_de(l), octets_de(petite)) << n << " " << nouveaux;
            // The list, then the cancelled records all new again.
            std::vector<TTache> encore(petite.rbegin(), petite.rend());
            encore.insert(encore.end(), copie.rbegin(), copie.rend());
            f.ajouter(encore);
            ASSERT_EQ(f.ajoutes_copie(), copie.size()) << n << " " << nouveaux;
        }
    }
}

TEST(Fusion, CopiesDeConflitNombreusesCommeParComptes) {
    // Enough distinct records for the table to grow more than once and for
    // the removals of a cancelled copy to shift long runs.
    std::mt19937 alea(20261215);
    const auto au_hasard = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(alea);
    };
    const auto un_memo = [&] {
        // A few records repeat a lot, most rarely.
        const std::size_t k = au_hasard(4) == 0 ? au_hasard(5) : au_hasard(6000);
        return test::tache("m" + std::to_string(k), 45000 + static_cast<double>(k % 7), 1);
    };
    for (int tour = 0; tour < 4; ++tour) {
        std::vector<TTache> liste;
        for (std::size_t n = au_hasard(3000); n > 0; --n) liste.push_back(un_memo());
        VecteurTaches l(liste.begin(), liste.end());
        FusionCopies f(l);
        std::vector<std::vector<TTache>> faites;
        for (int j = 0; j < 8; ++j) {
            // Mostly the list, in its order or another, a few records
            // changed or gone, some added.
            std::vector<TTache> copie(l.begin(), l.end());
            if (au_hasard(2) == 0) {
                std::shuffle(copie.begin(), copie.end(), alea);
                copie.resize(copie.size() - au_hasard(copie.size() / 4 + 1));
            } else {
                std::erase_if(copie, [&](const TTache&) { return au_hasard(20) == 0; });
            }
            for (TTache& t : copie) {
                if (au_hasard(10) == 0) t = un_memo();
            }
            for (std::size_t n = au_hasard(2000); n > 0; --n) copie.push_back(un_memo());
            const bool coupee = au_hasard(3) == 0;
            if (coupee) {
                // Often enough new records that the table grows before the cut.
                for (std::size_t n = au_hasard(8000); n > 0; --n) {
                    copie.push_back(test::tache("c" + std::to_string(n), 45000, 1));
                }
                std::shuffle(copie.begin(), copie.end(), alea);
            }
            const std::size_t lus = coupee ? au_hasard(copie.size() + 1) : copie.size();
            for (std::size_t i = 0; i < lus;) {
                const std::size_t n = std::min(lus - i, 1 + au_hasard(700));
                f.ajouter(std::span<const TTache>(copie).subspan(i, n));
                i += n;
            }
            const std::size_t avant = par_comptes(liste, faites).size();
            if (coupee) {
                f.annuler_copie();
            } else {
                faites.push_back(copie);
            }
            const std::vector<TTache> attendu = par_comptes(liste, faites);
            ASSERT_EQ(octets_de(l), octets_de(attendu)) << "round " << tour << ", copy " << j;
            EXPECT_EQ(f.ajoutes_copie(), coupee ? std::size_t{0} : attendu.size() - avant);
            f.commencer_copie();
        }
    }
}

TEST(Fusion, CopiesDeConflitSansDoublerLaListe) {
    // A list read to its exact size: the few records the copies add make it
    // grow, its old and new storage side by side for a moment, never more.
    constexpr std::size_t n = 100000;
    std::vector<TTache> livre;
    for (std::size_t i = 0; i < n; ++i) {
        livre.push_back(test::tache("m" + std::to_string(i), 45000, 1));
    }
    for (const std::size_t reserve : {std::size_t{0}, n / 32}) {
        VecteurTaches l;
        l.reserve(n + reserve);
        l.insert(l.end(), livre.begin(), livre.end());
        const std::size_t octets_liste = l.capacity() * sizeof(TTache);
        FusionCopies f(l);
        std::vector<TTache> copie(livre.rbegin(), livre.rend());
        for (int j = 0; j < 5; ++j) {
            f.commencer_copie();
            for (int k = 0; k < 40; ++k) {
                copie.push_back(test::tache("n" + std::to_string(j * 100 + k), 45000, 1));
            }
            f.ajouter(copie);
            EXPECT_EQ(f.ajoutes_copie(), 40u);
        }
        EXPECT_EQ(l.size(), n + 200);
        EXPECT_LT(f.octets_table_max(), octets_liste / 2) << reserve;
        EXPECT_LT(f.octets_max(), octets_liste * 5 / 2) << reserve;
        // Room reserved beforehand: nothing moves.
        if (reserve != 0) {
            EXPECT_EQ(l.capacity() * sizeof(TTache), octets_liste);
            EXPECT_LT(f.octets_max(), octets_liste * 3 / 2);
        }
    }
}

TEST(Fusion, EmpreinteDistingueOrdreEtOctets) {
    std::vector<TTache> ab{memo('a'), memo('b')};
    std::vector<TTache> ba{memo('b'), memo('a')};
    EXPECT_EQ(empreinte(ab), empreinte(std::vector<TTache>{memo('a'), memo('b')}));
    EXPECT_NE(empreinte(ab), empreinte(ba));
    EXPECT_NE(empreinte(ab), empreinte(std::span<const TTache>(ab).first(1)));
    // One bit in a gap.
    std::vector<TTache> ab2 = ab;
    ab2[1].ecart2[6] ^= 1;
    EXPECT_NE(empreinte(ab), empreinte(ab2));
    // Built a block at a time, as a file is read.
    CalculEmpreinte c;
    c.ajouter(std::span<const TTache>(ab).first(1));
    c.ajouter(std::span<const TTache>(ab).subspan(1));
    EXPECT_EQ(c.resultat(), empreinte(ab));
}

}  // namespace
}  // namespace qv
