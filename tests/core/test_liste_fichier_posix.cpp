#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "enfant.h"
#include "erreur_es.h"
#include "fichiers_test.h"
#include "liste_fichier.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::dans_enfant;
using test::ecrire_octets;
using test::lire_octets;
using test::octets_de;
using test::RepertoireTemp;
using test::tache;

// Three records whose gaps and unused description bytes are not zero.
std::string fixture_trois() {
    TTache a = tache("Payer le loyer", 45361, 1, 45000, '\xAB');
    TTache b = tache("", 36892, 0, 45001, '\x5C');
    TTache c = tache("R\xE9union", 45363, 2, 45002, '\x01');
    return octets_de(a) + octets_de(b) + octets_de(c);
}

std::string decrire(const TableTaches& table) {
    std::string s;
    for (const TTache& t : table.taches()) s += std::string(t.texte()) + "|";
    return s;
}

// "code message" of the ErreurES `f` raises, or "" when it raises none.
std::string erreur_de(const std::function<void()>& f) {
    try {
        f();
    } catch (const ErreurES& e) {
        return std::to_string(e.code()) + " " + e.what();
    }
    return "";
}

// The message of whatever `f` raises, or "".
std::string message_de(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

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
        EXPECT_EQ(lire_octets(dir / "liste.dat"), trois.substr(0, 80 * c.taches)) << c.nom;
    }
}

TEST(ListeFichier, LongueurInvalideLueComme50EtRecriteTelleQuelle) {
    RepertoireTemp dir;
    TTache t = tache("", 0, 0, 0, 'z');
    t.longueur = 0xFF;
    ecrire_octets(dir / "liste.dat", octets_de(t));
    TableTaches table;
    ASSERT_TRUE(charger_liste(dir / "liste.dat", table));
    EXPECT_EQ(table[0].texte(), std::string(50, 'z'));
    enregistrer_liste(dir / "liste.dat", table);
    EXPECT_EQ(lire_octets(dir / "liste.dat"), octets_de(t));
}

// Appends two records to the file the first time rows are inserted, as
// another program would while the load runs.
struct AutreProgramme : ObservateurTable {
    fs::path chemin;
    bool fait = false;
    void avant_insertion(int, int) override {
        if (fait) return;
        fait = true;
        ecrire_octets(chemin, lire_octets(chemin) + octets_de(tache("d", 0, 0)) +
                                  octets_de(tache("e", 0, 0)) + "xy");
    }
    void apres_insertion() override {}
    void avant_suppression(int) override {}
    void apres_suppression() override {}
    void ligne_modifiee(int) override {}
    void avant_remise_a_zero() override {}
    void apres_remise_a_zero() override {}
};

TEST(ListeFichier, EnregistrementsAjoutesPendantLeChargement) {
    RepertoireTemp dir;
    ecrire_octets(dir / "liste.dat", fixture_trois());
    TableTaches table;
    AutreProgramme autre;
    autre.chemin = dir / "liste.dat";
    table.observer(&autre);
    ASSERT_TRUE(charger_liste(dir / "liste.dat", table));
    EXPECT_EQ(decrire(table), "Payer le loyer||R\xE9union|d|e|");
}

// Cuts the file inside a record once the first block is listed.
struct Troncature : AutreProgramme {
    std::size_t garder = 0;
    void avant_insertion(int, int) override {
        if (fait) return;
        fait = true;
        fs::resize_file(chemin, garder);
    }
};

TEST(ListeFichier, FichierRaccourciPendantLeChargement) {
    RepertoireTemp dir;
    const std::size_t n = 60000;  // more than one block
    std::string contenu;
    for (std::size_t i = 0; i < n; ++i) contenu += octets_de(tache(std::to_string(i), 0, 0));
    ecrire_octets(dir / "liste.dat", contenu);
    TableTaches table;
    Troncature autre;
    autre.chemin = dir / "liste.dat";
    autre.garder = 55000 * 80 + 40;
    table.observer(&autre);
    // The load ends quietly at the new end, so the reminders follow.
    bool ouvert = false;
    const std::string e = erreur_de([&] { ouvert = charger_liste(dir / "liste.dat", table); });
    EXPECT_EQ(e, "");
    EXPECT_TRUE(ouvert);
    // The table holds no half record.
    ASSERT_EQ(table.nb_taches(), 55000);
    EXPECT_EQ(table[54999].texte(), "54999");
    table.ajouter("apres", 0, false, 0);
    EXPECT_EQ(table[55000].texte(), "apres");
}

TEST(ListeFichier, LaMemoireSuitCeQuiEstLu) {
    // A sparse file claims 200 MiB and is cut to 1000 records as the load
    // starts: the memory taken is about what was read, not what was claimed.
    RepertoireTemp dir;
    ecrire_octets(dir / "liste.dat", octets_de(tache("premier", 0, 0)));
    fs::resize_file(dir / "liste.dat", 200u << 20);
    const auto resident = [] {
        std::ifstream f("/proc/self/statm");
        long taille = 0, pages = 0;
        f >> taille >> pages;
        return pages * ::sysconf(_SC_PAGESIZE);
    };
    TableTaches table;
    Troncature autre;
    autre.chemin = dir / "liste.dat";
    autre.garder = 1000 * 80;
    table.observer(&autre);
    const long avant = resident();
    erreur_de([&] { charger_liste(dir / "liste.dat", table); });
    EXPECT_LE(resident() - avant, 16l << 20);
    EXPECT_EQ(table[0].texte(), "premier");
}

TEST(ListeFichier, FichierTropGrandPourLaTable) {
    // 1 TiB of holes: more records than the table can count.
    RepertoireTemp dir;
    ecrire_octets(dir / "liste.dat", "");
    fs::resize_file(dir / "liste.dat", std::uintmax_t{1} << 40);
    TableTaches table;
    EXPECT_EQ(message_de([&] { charger_liste(dir / "liste.dat", table); }),
              "M\xE9moire insuffisante");
    EXPECT_EQ(table.nb_taches(), 0);
    // That file was not read: a save leaves it alone.
    EXPECT_NE(message_de([&] { enregistrer_liste(dir / "liste.dat", table); }), "");
    EXPECT_EQ(fs::file_size(dir / "liste.dat"), std::uintmax_t{1} << 40);
}

TEST(ListeFichier, ListeLueEnPartieNEstJamaisRemplacee) {
    // "liste.dat" is there but cannot be opened (no descriptor left): the
    // book is empty, and saving it would lose every memo.
    RepertoireTemp dir;
    const std::string contenu = fixture_trois();
    ecrire_octets(dir / "liste.dat", contenu);
    const std::string r = dans_enfant(
        [&] {
            rlimit avant{};
            ::getrlimit(RLIMIT_NOFILE, &avant);
            std::vector<int> pris;
            for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) pris.push_back(fd);
            TableTaches table;
            std::string s = charger_liste(dir / "liste.dat", table) ? "ouvert " : "ferme ";
            for (int fd : pris) ::close(fd);
            s += std::to_string(table.nb_taches()) + " ";
            table.ajouter("nouveau", 0, false, 0);
            return s + message_de([&] { enregistrer_liste(dir / "liste.dat", table); });
        },
        {});
    EXPECT_EQ(r,
              "ferme 0 La liste n'a pas \xE9t\xE9 lue en entier : elle n'a pas \xE9t\xE9 "
              "remplac\xE9"
              "e");
    EXPECT_EQ(lire_octets(dir / "liste.dat"), contenu);
}

TEST(ListeFichier, UnTubeNommeEstUneListeVideSansAttendre) {
    // Nobody writes into it: opening it must not wait for a writer.
    RepertoireTemp dir;
    ASSERT_EQ(::mkfifo((dir / "liste.dat").c_str(), 0644), 0);
    for (const bool sans_privileges : {false, true}) {
        const std::string r = dans_enfant(
            [&] {
                ::alarm(10);
                TableTaches table;
                const bool ouvert = charger_liste(dir / "liste.dat", table);
                return std::string(ouvert ? "ouvert " : "ferme ") +
                       std::to_string(table.nb_taches());
            },
            {.sans_privileges = sans_privileges});
        EXPECT_EQ(r, "ferme 0") << sans_privileges;
    }
    EXPECT_EQ(fs::status(dir / "liste.dat").type(), fs::file_type::fifo);
}

TEST(ListeFichier, FichierEnLectureSeuleChargeMaisRefuseLEnregistrement) {
    RepertoireTemp dir;
    const std::string contenu = fixture_trois();
    ecrire_octets(dir / "liste.dat", contenu);
    fs::permissions(dir / "liste.dat",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string r = dans_enfant(
        [&] {
            TableTaches table;
            std::string s = charger_liste(dir / "liste.dat", table) ? "ouvert " : "ferme ";
            s += decrire(table) + " ";
            table.ajouter("nouveau", 0, false, 0);
            return s + erreur_de([&] { enregistrer_liste(dir / "liste.dat", table); });
        },
        {.sans_privileges = true});
    EXPECT_EQ(r, "ouvert Payer le loyer||R\xE9union| 5 Acc\xE8s au fichier refus\xE9");
    EXPECT_EQ(lire_octets(dir / "liste.dat"), contenu);
}

TEST(ListeFichier, FichierIllisibleEstUneListeVideSansMessage) {
    RepertoireTemp dir;
    ecrire_octets(dir / "liste.dat", fixture_trois());
    fs::permissions(dir / "liste.dat", fs::perms::none);
    const std::string r = dans_enfant(
        [&] {
            TableTaches table;
            const bool ouvert = charger_liste(dir / "liste.dat", table);
            return std::string(ouvert ? "ouvert " : "ferme ") + std::to_string(table.nb_taches());
        },
        {.sans_privileges = true});
    EXPECT_EQ(r, "ferme 0");
}

TEST(ListeFichier, SupportProtegeEnEcriture) {
    RepertoireTemp dir;
    const std::string contenu = fixture_trois();
    const std::string r = dans_enfant(
        [&] {
            const std::string d = dir.chemin().string();
            if (auto e = test::monter_tmpfs(d, 1 << 20); !e.empty()) return e;
            ecrire_octets(dir / "liste.dat", contenu);
            if (auto e = test::proteger_en_ecriture(d); !e.empty()) return e;
            TableTaches table;
            std::string s = charger_liste(dir / "liste.dat", table) ? "ouvert " : "ferme ";
            s += decrire(table) + " ";
            s += erreur_de([&] { enregistrer_liste(dir / "liste.dat", table); });
            return s + (lire_octets(dir / "liste.dat") == contenu ? " intact" : " abime");
        },
        {.montages_prives = true});
    EXPECT_EQ(r, "ouvert Payer le loyer||R\xE9union| 19 Erreur E/S 19 intact");
}

TEST(ListeFichier, DisquePleinLaisseLAncienFichierEntier) {
    RepertoireTemp dir;
    const std::string contenu = fixture_trois();
    const std::string r = dans_enfant(
        [&] {
            if (auto e = test::monter_tmpfs(dir.chemin().string(), 64 * 1024); !e.empty()) {
                return e;
            }
            ecrire_octets(dir / "liste.dat", contenu);
            TableTaches table;
            charger_liste(dir / "liste.dat", table);
            for (int i = 0; i < 2000; ++i) table.ajouter("encore", 0, false, 0);
            std::string s = erreur_de([&] { enregistrer_liste(dir / "liste.dat", table); });
            s += lire_octets(dir / "liste.dat") == contenu ? " intact" : " abime";
            int fichiers = 0;
            for ([[maybe_unused]] auto& f : fs::directory_iterator(dir.chemin())) ++fichiers;
            s += " " + std::to_string(fichiers);
            // Once there is room again, the same table saves whole.
            while (table.nb_taches() > 100) table.supprimer(table.nb_taches() - 1);
            enregistrer_liste(dir / "liste.dat", table);
            return s + " " + std::to_string(fs::file_size(dir / "liste.dat"));
        },
        {.montages_prives = true});
    EXPECT_EQ(r, "101 Disque plein intact 1 8000");
}

TEST(ListeFichier, RepertoireAbsent) {
    RepertoireTemp dir;
    TableTaches table;
    EXPECT_FALSE(charger_liste(dir / "absent" / "liste.dat", table));
    EXPECT_EQ(erreur_de([&] { enregistrer_liste(dir / "absent" / "liste.dat", table); }),
              "3 Nom de fichier incorrect");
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
          Cas{1, "Erreur E/S 1"}}) {
        EXPECT_STREQ(ErreurES(c.code).what(), c.message);
        EXPECT_EQ(ErreurES(c.code).code(), c.code);
    }
}

}  // namespace
}  // namespace qv
