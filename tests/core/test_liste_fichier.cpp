// "liste.dat" as both systems read and save it: built for Linux and for
// Windows (run under wine). What one system only has is in
// test_liste_fichier_posix.cpp and test_liste_fichier_win32.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include "erreur_es.h"
#include "fichiers.h"
#include "fichiers_test.h"
#include "liste_fichier.h"
#include "liste_fichier_test.h"
#include "verrouillage.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::decrire;
using test::ecrire_octets;
using test::erreur_de;
using test::fixture_trois;
using test::lire_octets;
using test::noms_dans;
using test::octets_de;
using test::RepertoireTemp;
using test::tache;

TEST(ListeFichier, AllerRetourOctetPourOctet) {
    RepertoireTemp dir;
    const std::string contenu = fixture_trois();
    ecrire_octets(dir / "liste.dat", contenu);
    TableTaches table;
    ASSERT_TRUE(charger_liste(dir / "liste.dat", table));
    EXPECT_EQ(decrire(table), "Payer le loyer||R\xE9union|");
    EXPECT_TRUE(table[2].verifier());  // 2 reads as yes
    table.ajouter("temporaire", 0, false, 45361);
    table.supprimer(3);
    enregistrer_liste(dir / "liste.dat", table);
    EXPECT_EQ(lire_octets(dir / "liste.dat"), contenu);
    // A save over the list it wrote: the bytes read stay as they were.
    table.ajouter("quatre", 45400, true, 45361);
    enregistrer_liste(dir / "liste.dat", table);
    EXPECT_EQ(lire_octets(dir / "liste.dat"), contenu + octets_de(table[3]));
    EXPECT_EQ(noms_dans(dir.chemin()), "liste.dat|liste.jnl");
}

TEST(ListeFichier, TaillesDeFichier) {
    struct Cas {
        const char* nom;
        std::size_t octets;  // -1: no file
        bool ouvert;
        int taches;
    };
    const std::string trois = fixture_trois();
    for (const Cas& c :
         {Cas{"absent", std::size_t(-1), false, 0}, Cas{"vide", 0, true, 0},
          Cas{"1 octet", 1, true, 0}, Cas{"79 octets", 79, true, 0},
          Cas{"1 enregistrement", 80, true, 1}, Cas{"3 et un reste", 257, true, 3}}) {
        RepertoireTemp dir;
        std::string contenu = (trois + std::string(100, '\x7F')).substr(0, c.octets);
        if (c.octets != std::size_t(-1)) ecrire_octets(dir / "liste.dat", contenu);
        TableTaches table;
        EXPECT_EQ(charger_liste(dir / "liste.dat", table), c.ouvert) << c.nom;
        EXPECT_EQ(table.nb_taches(), c.taches) << c.nom;
        // The next save keeps the whole records only; the first creates the file.
        enregistrer_liste(dir / "liste.dat", table);
        EXPECT_EQ(lire_octets(dir / "liste.dat"),
                  trois.substr(0, 80 * static_cast<std::size_t>(c.taches)))
            << c.nom;
    }
}

TEST(ListeFichier, LongueurInvalideLueComme50EtRecriteTelleQuelle) {
    RepertoireTemp dir;
    TTache t = tache("", 0, 0, 0, 'z');
    // 255 is more than the 50 characters a description can hold. Reading limits it to 50, but the
    // stored byte must stay 0xFF, or saving an untouched list would change the file.
    t.longueur = 0xFF;
    ecrire_octets(dir / "liste.dat", octets_de(t));
    TableTaches table;
    ASSERT_TRUE(charger_liste(dir / "liste.dat", table));
    EXPECT_EQ(table[0].texte(), std::string(50, 'z'));
    enregistrer_liste(dir / "liste.dat", table);
    EXPECT_EQ(lire_octets(dir / "liste.dat"), octets_de(t));
}

TEST(ListeFichier, DeuxCopiesFusionnentLeursChangements) {
    // Two copies of the program read the same list; one adds a memo and
    // saves, then the other removes one and saves: neither change is lost.
    RepertoireTemp dir;
    ecrire_octets(dir / "liste.dat", fixture_trois());
    TableTaches une;
    TableTaches autre;
    ASSERT_TRUE(charger_liste(dir / "liste.dat", une));
    ASSERT_TRUE(charger_liste(dir / "liste.dat", autre));
    autre.ajouter("de l'autre", 45400, true, 45361);
    EXPECT_FALSE(enregistrer_liste(dir / "liste.dat", autre).fusion);
    une.supprimer(0);
    EXPECT_TRUE(enregistrer_liste(dir / "liste.dat", une).fusion);
    TableTaches relue;
    ASSERT_TRUE(charger_liste(dir / "liste.dat", relue));
    EXPECT_EQ(decrire(relue), "|R\xE9union|de l'autre|");
    EXPECT_EQ(decrire(une), decrire(relue));
    EXPECT_EQ(noms_dans(dir.chemin()), "liste.dat|liste.jnl");
}

TEST(ListeFichier, UneSuppressionResteFaiteFaceAUneCopieDeConflit) {
    // Two computers start from one list; one deletes a memo, the other
    // adds one; the second's list and history come as conflict copies.
    const char* copie = "liste.sync-conflict-20270103-120000-ABCDEFG";
    struct Cas {
        const char* quoi;
        bool historique_copie;  // the history's copy came with the list's
        bool attendre;
        const char* attendu;  // memos after the look
        bool reunion;
    };
    for (const Cas& k : {Cas{"both copies", true, true, "a|c|y|", false},
                         Cas{"history copy on its way", false, true, "a|c|", false},
                         Cas{"history copy never came", false, false, "a|c|b|y|", true}}) {
        SCOPED_TRACE(k.quoi);
        RepertoireTemp r;
        fs::create_directories(r / "un");
        fs::create_directories(r / "deux");
        TableTaches t;
        ASSERT_FALSE(charger_liste(r / "un" / "liste.dat", t));
        for (const char* m : {"a", "b", "c"}) t.ajouter(m, 0, false, 45000);
        enregistrer_liste(r / "un" / "liste.dat", t);
        for (const char* f : {"liste.dat", "liste.jnl"}) fs::copy(r / "un" / f, r / "deux" / f);
        t.supprimer(1);
        enregistrer_liste(r / "un" / "liste.dat", t);
        TableTaches autre;
        ASSERT_TRUE(charger_liste(r / "deux" / "liste.dat", autre));
        autre.ajouter("y", 0, false, 45000);
        enregistrer_liste(r / "deux" / "liste.dat", autre);
        fs::copy(r / "deux" / "liste.dat", r / "un" / (std::string(copie) + ".dat"));
        if (k.historique_copie)
            fs::copy(r / "deux" / "liste.jnl", r / "un" / (std::string(copie) + ".jnl"));
        const Reprise rep = reprendre_copies(r / "un" / "liste.dat", attente_verrou, {}, nullptr,
                                             marge_copie, {}, Histoire::tenue, k.attendre);
        TableTaches lue;
        ASSERT_TRUE(charger_liste(r / "un" / "liste.dat", lue));
        EXPECT_EQ(decrire(lue), k.attendu);
        EXPECT_EQ(rep.reunion, k.reunion);
        EXPECT_EQ(rep.en_attente.size(), !k.historique_copie && k.attendre ? 1u : 0u);
    }
}

TEST(ListeFichier, RepertoireAbsent) {
    RepertoireTemp dir;
    TableTaches table;
    EXPECT_FALSE(charger_liste(dir / "absent" / "liste.dat", table));
    EXPECT_EQ(erreur_de([&] { enregistrer_liste(dir / "absent" / "liste.dat", table); }),
              "3 Nom de fichier incorrect");
    EXPECT_FALSE(fs::exists(dir / "absent"));
}

TEST(ListeFichier, RepertoireAuLieuDuFichier) {
    RepertoireTemp dir;
    fs::create_directory(dir / "liste.dat");
    TableTaches table;
    EXPECT_FALSE(charger_liste(dir / "liste.dat", table));
    EXPECT_EQ(erreur_de([&] { enregistrer_liste(dir / "liste.dat", table); }),
              "5 Acc\xE8s au fichier refus\xE9");
    EXPECT_TRUE(fs::is_directory(dir / "liste.dat"));
    EXPECT_EQ(noms_dans(dir.chemin()), "liste.dat");
}

TEST(ListeFichier, UnVerrouTenuParCeProcessusFaitAttendrePuisDitLaListeOccupee) {
    RepertoireTemp dir;
    ecrire_octets(dir / "liste.dat", test::liste_de(2, 'a'));
    TableTaches t;
    charger_liste(dir / "liste.dat", t);
    // Shorter than the program's 5 s: what is checked holds for any length.
    const std::chrono::milliseconds attente{150};
    t.ajouter("nouveau", 0, false, 45000);
    {
        // The save waits its time, then says so; nothing is held on its behalf.
        const plateforme::Dossier d(dir.chemin());
        const plateforme::Verrou v = plateforme::essayer_verrou(d, "liste.dat", {});
        ASSERT_EQ(v.etat(), plateforme::Verrou::Etat::tenu);
        test::verifier_liste_occupee(dir / "liste.dat", t, attente, test::liste_de(2, 'a'));
    }
    // The lock goes with its holder.
    EXPECT_NO_THROW(enregistrer_liste(dir / "liste.dat", t));
    EXPECT_EQ(lire_octets(dir / "liste.dat").size(), 3u * 80);
}

TEST(ErreurES, Messages) {
    struct Cas {
        int code;
        const char* message;
    };
    for (const Cas& c :
         {Cas{2, "Fichier introuvable"}, Cas{3, "Nom de fichier incorrect"},
          Cas{4, "Trop de fichiers ouverts"}, Cas{5, "Acc\xE8s au fichier refus\xE9"},
          Cas{100, "Lecture au-del\xE0 de la fin de fichier"}, Cas{101, "Disque plein"},
          Cas{106, "Saisie num\xE9rique incorrecte"}, Cas{32, "Erreur E/S 32"},
          Cas{19, "Erreur E/S 19"}, Cas{1, "Erreur E/S 1"}}) {
        EXPECT_STREQ(ErreurES(c.code).what(), c.message);
        EXPECT_EQ(ErreurES(c.code).code(), c.code);
    }
}

}  // namespace
}  // namespace qv
