#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "enfant.h"
#include "erreur_es.h"
#include "fichiers.h"
#include "fichiers_test.h"

namespace qv::plateforme {
namespace {

namespace fs = std::filesystem;
using test::ecrire_octets;
using test::lire_octets;
using test::RepertoireTemp;

void remplacer_par(const fs::path& chemin, const std::string& octets) {
    remplacer_contenu(chemin, [&](Fichier& f) { f.ecrire(octets.data(), octets.size()); });
}

int fichiers_dans(const fs::path& dir) {
    int n = 0;
    for ([[maybe_unused]] auto& f : fs::directory_iterator(dir)) ++n;
    return n;
}

TEST(RemplacerContenu, CreeOuRemplaceSansRienLaisser) {
    RepertoireTemp dir;
    remplacer_par(dir / "f", "premier");
    remplacer_par(dir / "f", "2");
    EXPECT_EQ(lire_octets(dir / "f"), "2");
    EXPECT_EQ(fichiers_dans(dir.chemin()), 1);
}

TEST(RemplacerContenu, GardeLesDroitsDuFichier) {
    RepertoireTemp dir;
    ecrire_octets(dir / "f", "ancien");
    fs::permissions(dir / "f",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    remplacer_par(dir / "f", "nouveau");
    EXPECT_EQ(fs::status(dir / "f").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(RemplacerContenu, LienSymboliqueEnregistreDansSaCible) {
    RepertoireTemp dir;
    fs::create_directory(dir / "ailleurs");
    ecrire_octets(dir / "ailleurs" / "vrai.dat", "ancien");
    fs::create_symlink(dir / "ailleurs" / "vrai.dat", dir / "lien.dat");
    remplacer_par(dir / "lien.dat", "nouveau");
    EXPECT_TRUE(fs::is_symlink(dir / "lien.dat"));
    EXPECT_EQ(lire_octets(dir / "ailleurs" / "vrai.dat"), "nouveau");
}

TEST(RemplacerContenu, EnPlaceQuandLeRepertoireRefuseUnNouveauFichier) {
    RepertoireTemp dir;
    fs::create_directory(dir / "ferme");
    ecrire_octets(dir / "ferme" / "f", "un contenu plus long");
    fs::permissions(dir / "ferme" / "f", fs::perms::all);
    fs::permissions(dir / "ferme", fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
    const std::string r = test::dans_enfant(
        [&] {
            std::string s;
            try {
                remplacer_par(dir / "ferme" / "f", "court");
            } catch (const ErreurES& e) {
                s = e.what();
            }
            // A file that does not exist yet cannot be made there at all.
            try {
                remplacer_par(dir / "ferme" / "g", "x");
            } catch (const ErreurES& e) {
                s += std::to_string(e.code());
            }
            return s;
        },
        {.sans_privileges = true});
    EXPECT_EQ(r, "5");
    EXPECT_EQ(lire_octets(dir / "ferme" / "f"), "court");
    EXPECT_FALSE(fs::exists(dir / "ferme" / "g"));
}

TEST(RemplacerContenu, UnRepertoireNEstPasUnFichier) {
    RepertoireTemp dir;
    fs::create_directory(dir / "d");
    try {
        remplacer_par(dir / "d", "x");
        FAIL();
    } catch (const ErreurES& e) {
        EXPECT_EQ(e.code(), 5);
    }
    EXPECT_FALSE(Fichier::ouvrir_existant(dir / "d").ouvert());
}

TEST(RemplacerContenu, EchecDeLEcritureSupprimeLeTemporaire) {
    RepertoireTemp dir;
    ecrire_octets(dir / "f", "ancien");
    EXPECT_THROW(remplacer_contenu(dir / "f",
                                   [](Fichier& f) {
                                       f.ecrire("debut", 5);
                                       throw ErreurES(101);
                                   }),
                 ErreurES);
    EXPECT_EQ(lire_octets(dir / "f"), "ancien");
    EXPECT_EQ(fichiers_dans(dir.chemin()), 1);
}

TEST(RepertoireProgramme, FinitParUnSeparateur) {
    const fs::path r = repertoire_programme();
    EXPECT_EQ(r.string().back(), '/');
    EXPECT_EQ(r / "x", chemin_programme().parent_path() / "x");
}

}  // namespace
}  // namespace qv::plateforme
