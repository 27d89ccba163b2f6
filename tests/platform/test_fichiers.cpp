// The file layer as both systems have it: built for Linux and for Windows
// (run under wine). What one system only has is in test_fichiers_posix.cpp
// and test_fichiers_win32.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>
#include <utility>

#include "erreur_es.h"
#include "fichiers.h"
#include "fichiers_test.h"
#include "verrouillage.h"

namespace qv::plateforme {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test::lire_octets;
using test::noms_dans;
using test::reecrire_fichier;
using test::RepertoireTemp;

TEST(FamilleFat, DiteParLeNomDuSystemeDeFichiers) {
    // As Linux's statfs and mount table and Windows' volume name give them.
    struct Cas {
        const char* type;
        bool fat;
    };
    for (const Cas& c :
         {Cas{"vfat", true}, Cas{"msdos", true}, Cas{"exfat", true}, Cas{"fuse.fusefat", true},
          Cas{"fuseblk.exfat", true}, Cas{"fuseblk.vfat", true}, Cas{"FAT", true},
          Cas{"FAT32", true}, Cas{"exFAT", true}, Cas{"NTFS", false}, Cas{"ReFS", false},
          Cas{"fuseblk", false}, Cas{"fuse", false}, Cas{"fuseblk.ntfs", false},
          Cas{"fuse.sshfs", false}, Cas{"0xef53", false}, Cas{"fatal", false}}) {
        EXPECT_EQ(famille_fat(c.type), c.fat) << c.type;
    }
}

TEST(Reecriture, CreeOuRemplaceSansRienLaisser) {
    RepertoireTemp dir;
    EXPECT_EQ(reecrire_fichier(dir / "f", "premier"), Reecriture::fait);
    EXPECT_EQ(reecrire_fichier(dir / "f", "2"), Reecriture::fait);
    EXPECT_EQ(lire_octets(dir / "f"), "2");
    EXPECT_EQ(noms_dans(dir.chemin()), "f");
}

TEST(Reecriture, UnRepertoireNEstPasUnFichier) {
    RepertoireTemp dir;
    fs::create_directory(dir / "d");
    try {
        reecrire_fichier(dir / "d", "x");
        FAIL();
    } catch (const ErreurES& e) {
        EXPECT_EQ(e.code(), 5);
    }
    EXPECT_FALSE(Fichier::ouvrir_existant(dir / "d").ouvert());
    EXPECT_TRUE(fs::is_directory(dir / "d"));
    EXPECT_EQ(noms_dans(dir.chemin()), "d");
}

// The bytes of a text, as a replacement takes them.
std::span<const std::byte> octets(std::string_view texte) {
    return std::as_bytes(std::span(texte));
}

TEST(Verrou, UnSeulDetenteurAlaFois) {
    RepertoireTemp dir;
    const fs::path f = dir / "f";
    const Dossier d(dir.chemin());
    Verrou tenu = essayer_verrou(d, "f", milliseconds(0));
    ASSERT_EQ(tenu.etat(), Verrou::Etat::tenu);
    EXPECT_TRUE(tenu.permet_d_ecrire());
    // Saves go on under the lock held; a second take, by this process too
    // through another opening of the folder, finds it held.
    EXPECT_EQ(reecrire(d, tenu, "f", octets("deux"), nullptr), Reecriture::fait);
    const Dossier autrement(dir.chemin() / ".");
    const Verrou second = essayer_verrou(autrement, "f", milliseconds(0));
    EXPECT_EQ(second.etat(), Verrou::Etat::occupe);
    EXPECT_FALSE(second.permet_d_ecrire());
    EXPECT_THROW(verrouiller(d, "f", milliseconds(0)), ListeOccupee);
    // Without the lock nothing is replaced.
    EXPECT_THROW(reecrire(d, second, "f", octets("x"), nullptr), ErreurES);
    EXPECT_EQ(lire_octets(f), "deux");
    // Moved, it is still held, once.
    Verrou ailleurs = std::move(tenu);
    EXPECT_EQ(tenu.etat(), Verrou::Etat::aucun);
    tenu = Verrou();
    EXPECT_EQ(ailleurs.etat(), Verrou::Etat::tenu);
    EXPECT_EQ(essayer_verrou(autrement, "f", milliseconds(0)).etat(), Verrou::Etat::occupe);
    ailleurs = Verrou();
    EXPECT_EQ(essayer_verrou(autrement, "f", milliseconds(0)).etat(), Verrou::Etat::tenu);
    EXPECT_EQ(noms_dans(dir.chemin()), "f");
}

TEST(RepertoireProgramme, FinitParUnSeparateur) {
    const fs::path r = repertoire_programme();
    EXPECT_EQ(r.native().back(), fs::path::preferred_separator);
    EXPECT_EQ(r / "x", chemin_programme().parent_path() / "x");
}

}  // namespace
}  // namespace qv::plateforme
