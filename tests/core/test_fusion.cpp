// Two copies of the program on one list: what either saved is kept, what
// either removed stays removed, whichever saves last.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "fichiers.h"
#include "fichiers_test.h"
#include "fusion.h"
#include "liste_fichier.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::ecrire_octets;
using test::lire_octets;
using test::RepertoireTemp;

// Memos named by one letter each; a list is its letters in order.
TTache memo(char c) { return test::tache(std::string(1, c), 45000, 1, 45000); }

std::string octets_liste(const std::string& lettres) {
    std::string s;
    for (const char c : lettres) s += test::octets_de(memo(c));
    return s;
}

std::string lettres(const TableTaches& t) {
    std::string s;
    for (const TTache& m : t.taches()) s += m.texte().empty() ? '?' : m.texte()[0];
    return s;
}

std::string lettres_fichier(const fs::path& chemin) {
    TableTaches t;
    charger_liste(chemin, t);
    return lettres(t);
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
        const bool nouveau = lettres(b) != c.attendu;
        EXPECT_EQ(enregistrer_liste(liste, b).fusion, nouveau) << c.nom;
        EXPECT_EQ(lettres_fichier(liste), c.attendu) << c.nom;
        // The window shows what the file holds; its next save changes nothing.
        EXPECT_EQ(lettres(b), c.attendu) << c.nom;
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
    EXPECT_EQ(lettres(b), "xcd");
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
    EXPECT_EQ(lettres(b), "c");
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
    ecrire_octets(plateforme::nom_complet(liste), octets_liste("abx"));
    appliquer(t, "+c");
    EXPECT_TRUE(enregistrer_liste(liste, t).fusion);
    EXPECT_EQ(lettres_fichier(liste), "abxc");
    EXPECT_FALSE(fs::exists(plateforme::nom_complet(liste)));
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
    ecrire_octets(plateforme::nom_complet(liste), entiere);
    TableTaches t;
    charger_liste(liste, t);
    EXPECT_EQ(t.nb_taches(), 256);
    const Reprise r = reprendre_copies(liste, std::chrono::milliseconds(0));
    EXPECT_EQ(r.d_interruption, 45u);
    EXPECT_EQ(lire_octets(liste), entiere);
    EXPECT_FALSE(fs::exists(plateforme::nom_complet(liste)));
    EXPECT_EQ(suivre_liste(liste, t), Suivi::change);
    EXPECT_EQ(t.nb_taches(), 301);
    // One that adds nothing simply goes.
    ecrire_octets(plateforme::nom_complet(liste), entiere.substr(0, 80 * 10));
    EXPECT_EQ(reprendre_copies(liste, std::chrono::milliseconds(0)).d_interruption, 0u);
    EXPECT_FALSE(fs::exists(plateforme::nom_complet(liste)));
    EXPECT_EQ(lire_octets(liste), entiere);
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
