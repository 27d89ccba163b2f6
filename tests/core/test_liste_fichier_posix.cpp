// "liste.dat" on POSIX: another program changing the file while it is
// read, memory, descriptors, a named pipe, permissions and mounts. The cases
// of both systems are in test_liste_fichier.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "enfant.h"
#include "fichiers_test.h"
#include "liste_fichier.h"
#include "liste_fichier_test.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::dans_enfant;
using test::decrire;
using test::ecrire_octets;
using test::erreur_de;
using test::fixture_trois;
using test::lire_octets;
using test::message_de;
using test::octets_de;
using test::RepertoireTemp;
using test::tache;

// Appends two records to the file the first time rows are inserted, as
// another program would while the load runs.
struct AutreProgramme : test::ObservateurMuet {
    // Set by the test before the load; Troncature works on this same path.
    fs::path chemin;
    // Makes the change happen once. A load in several blocks, or a memo added later with the
    // observer still attached, can announce more insertions, and each would otherwise change the
    // file again.
    bool fait = false;
    void avant_insertion(int, int) override {
        if (fait) return;
        fait = true;
        // The three records of the fixture take 240 bytes; two more and "xy" bring the file to
        // 402, which is five whole records and a rest of 2 bytes.
        ecrire_octets(chemin, lire_octets(chemin) + octets_de(tache("d", 0, 0)) +
                                  octets_de(tache("e", 0, 0)) + "xy");
    }
};

// The load has to go on to the end the file has by then, not the one it had at the start: "d" and
// "e" are listed, and the trailing "xy", too short for a record, is not.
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
    // Size in bytes left after the cut, not a count of records.
    std::size_t garder = 0;
    void avant_insertion(int, int) override {
        if (fait) return;
        fait = true;
        fs::resize_file(chemin, garder);
    }
};

// Each memo's text is its own index, so a lost or shifted record shows up as a wrong text.
TEST(ListeFichier, FichierRaccourciPendantLeChargement) {
    RepertoireTemp dir;
    const std::size_t n = 60000;  // more than one block
    std::string contenu;
    for (std::size_t i = 0; i < n; ++i) contenu += octets_de(tache(std::to_string(i), 0, 0));
    ecrire_octets(dir / "liste.dat", contenu);
    TableTaches table;
    Troncature autre;
    autre.chemin = dir / "liste.dat";
    // 4,400,040 bytes out of 4,800,000: 55000 whole records and the first 40 bytes of the next
    // one. The cut must lie past the first block, which is already read when the observer runs.
    autre.garder = 55000 * 80 + 40;
    table.observer(&autre);
    // The load ends quietly at the new end, so the reminders follow.
    bool ouvert = false;
    // "ouvert" is set inside the lambda, so it stays false if the load throws.
    const std::string e = erreur_de([&] { ouvert = charger_liste(dir / "liste.dat", table); });
    EXPECT_EQ(e, "");
    EXPECT_TRUE(ouvert);
    // The table holds no half record.
    ASSERT_EQ(table.nb_taches(), 55000);
    EXPECT_EQ(table[54999].texte(), "54999");
    // The new memo must land right after the last whole record, at index 55000; a half record left
    // in the table would push it further.
    table.ajouter("apres", 0, false, 0);
    EXPECT_EQ(table[55000].texte(), "apres");
}

TEST(ListeFichier, LaMemoireSuitCeQuiEstLu) {
    // A sparse file claims 200 MiB and is cut to 1000 records as the load
    // starts: the memory taken is about what was read, not what was claimed.
    RepertoireTemp dir;
    ecrire_octets(dir / "liste.dat", octets_de(tache("premier", 0, 0)));
    // The size becomes 209,715,200 bytes, room for 2,621,440 records. What lies past the first one
    // is a hole that reads as zeros.
    fs::resize_file(dir / "liste.dat", 200u << 20);
    // The second number in statm is the resident set in pages, hence the product with the page
    // size. Memory reserved but never touched does not count in it.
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
    // The outcome of the load is left aside here: what matters is the memory it took and the first
    // record.
    erreur_de([&] { charger_liste(dir / "liste.dat", table); });
    // 16 MiB leaves slack for the allocator and the read blocks, yet is far below the 200 MiB
    // claimed.
    EXPECT_LE(resident() - avant, 16l << 20);
    EXPECT_EQ(table[0].texte(), "premier");
}

TEST(ListeFichier, FichierTropGrandPourLaTable) {
    // 1 TiB of holes: more records than the table can count.
    RepertoireTemp dir;
    ecrire_octets(dir / "liste.dat", "");
    // 2^40 bytes make over 13.7 billion records of 80 bytes, while a signed 32-bit count stops at
    // 2,147,483,647.
    fs::resize_file(dir / "liste.dat", std::uintmax_t{1} << 40);
    TableTaches table;
    EXPECT_EQ(message_de([&] { charger_liste(dir / "liste.dat", table); }),
              "M\xE9moire insuffisante");
    EXPECT_EQ(table.nb_taches(), 0);
    // That file was not read: a save leaves it alone.
    EXPECT_NE(message_de([&] { enregistrer_liste(dir / "liste.dat", table); }), "");
    // The size stands in for the content, as reading 1 TiB back to compare it would take far too
    // long.
    EXPECT_EQ(fs::file_size(dir / "liste.dat"), std::uintmax_t{1} << 40);
}

TEST(ListeFichier, ListeLueEnPartieNEstJamaisRemplacee) {
    // "liste.dat" is there but cannot be opened (no descriptor left): the
    // book is empty, and saving it would lose every memo.
    RepertoireTemp dir;
    const std::string contenu = fixture_trois();
    ecrire_octets(dir / "liste.dat", contenu);
    // Run in a child so that using up the descriptors does not disturb the test process.
    const std::string r = dans_enfant(
        [&] {
            rlimit avant{};
            ::getrlimit(RLIMIT_NOFILE, &avant);
            std::vector<int> pris;
            // Opens until the system refuses, so the loop fits whatever limit is in force.
            for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) pris.push_back(fd);
            TableTaches table;
            std::string s = charger_liste(dir / "liste.dat", table) ? "ouvert " : "ferme ";
            // The descriptors are given back before the save. Its refusal therefore comes from
            // what the table remembers of the failed load, not from a lack of descriptors.
            for (int fd : pris) ::close(fd);
            s += std::to_string(table.nb_taches()) + " ";
            table.ajouter("nouveau", 0, false, 0);
            return s + message_de([&] { enregistrer_liste(dir / "liste.dat", table); });
        },
        {});
    // The literal is split before the last "e" because a hex escape takes all the hex digits that
    // follow: "\xE9e" would be read as one number too large for a char.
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
        // The alarm is set in the child: if opening the pipe blocks, SIGALRM ends that child after
        // 10 seconds and the test fails instead of hanging.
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
    // Root is not stopped by permission bits, so the child has to give up its privileges for the
    // file's mode to count.
    const std::string r = dans_enfant(
        [&] {
            TableTaches table;
            std::string s = charger_liste(dir / "liste.dat", table) ? "ouvert " : "ferme ";
            s += decrire(table) + " ";
            table.ajouter("nouveau", 0, false, 0);
            // Renaming a new file over the old one needs rights on the directory, not on the file,
            // so the read-only mode of "liste.dat" has to be honoured by the save itself.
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
    // Without privileges here too, since root could read the file despite its empty mode. An error
    // thrown by the load would keep "ferme 0" from coming back.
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
            // A failed mount returns its reason as the child's result, so the final comparison
            // shows it.
            if (auto e = test::monter_tmpfs(d, 1 << 20); !e.empty()) return e;
            // The order matters: written before the mount, the file would be hidden under it;
            // after the protection, it could not be written.
            ecrire_octets(dir / "liste.dat", contenu);
            if (auto e = test::proteger_en_ecriture(d); !e.empty()) return e;
            TableTaches table;
            std::string s = charger_liste(dir / "liste.dat", table) ? "ouvert " : "ferme ";
            s += decrire(table) + " ";
            s += erreur_de([&] { enregistrer_liste(dir / "liste.dat", table); });
            // Compared inside the child because the mount is private to it: the parent does not
            // see this "liste.dat".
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
            // 2003 records need 160,240 bytes, more than the 65,536 of the whole mount, while the
            // 240 bytes of the old list fit easily.
            for (int i = 0; i < 2000; ++i) table.ajouter("encore", 0, false, 0);
            std::string s = erreur_de([&] { enregistrer_liste(dir / "liste.dat", table); });
            s += lire_octets(dir / "liste.dat") == contenu ? " intact" : " abime";
            // Counted before the second save: a result of 1 means the failed one left neither a
            // partial file nor a history next to "liste.dat".
            int fichiers = 0;
            for ([[maybe_unused]] auto& f : fs::directory_iterator(dir.chemin())) ++fichiers;
            s += " " + std::to_string(fichiers);
            // Once there is room again, the same table saves whole.
            while (table.nb_taches() > 100) table.supprimer(table.nb_taches() - 1);
            // 100 records, 8000 bytes, now fit. The failed save must not have left the table in a
            // state that refuses to be saved.
            enregistrer_liste(dir / "liste.dat", table);
            return s + " " + std::to_string(fs::file_size(dir / "liste.dat"));
        },
        {.montages_prives = true});
    EXPECT_EQ(r, "101 Disque plein intact 1 8000");
}

}  // namespace
}  // namespace qv
