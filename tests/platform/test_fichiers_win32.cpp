#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "erreur_es.h"
#include "fichiers.h"
#include "fichiers_test.h"
#include "windows_test.h"

namespace qv::plateforme {
namespace {

namespace fs = std::filesystem;
using test::ecrire_octets;
using test::lire_octets;
using test::noms_dans;
using test::RepertoireTemp;

void remplacer_par(const fs::path& chemin, const std::string& octets) {
    remplacer_contenu(chemin, [&](Fichier& f) { f.ecrire(octets.data(), octets.size()); });
}

TEST(RemplacerContenuWindows, CreeOuRemplaceSansRienLaisser) {
    RepertoireTemp dir;
    remplacer_par(dir / "f", "premier");
    remplacer_par(dir / "f", "2");
    EXPECT_EQ(lire_octets(dir / "f"), "2");
    EXPECT_EQ(noms_dans(dir.chemin()), "f");
}

TEST(RemplacerContenuWindows, EchecDeLEcritureSupprimeLeTemporaire) {
    RepertoireTemp dir;
    ecrire_octets(dir / "f", "ancien");
    EXPECT_THROW(remplacer_contenu(dir / "f",
                                   [](Fichier& f) {
                                       f.ecrire("debut", 5);
                                       throw ErreurES(101);
                                   }),
                 ErreurES);
    EXPECT_EQ(lire_octets(dir / "f"), "ancien");
    EXPECT_EQ(noms_dans(dir.chemin()), "f");
}

TEST(RemplacerContenuWindows, DeuxRenommagesEcritureImmediate) {
    // The new file is written through, takes the complete name, then the
    // old one's place.
    RepertoireTemp dir;
    ecrire_octets(dir / "f", "ancien");
    test::AppelsRemplaces appels;
    DWORD drapeaux_temp = 0;
    std::vector<std::wstring> renommages;
    std::vector<DWORD> drapeaux_renommage;
    appels->creer_fichier = [&, vrai = appels.reels().creer_fichier](
                                LPCWSTR nom, DWORD acces, DWORD partage, LPSECURITY_ATTRIBUTES s,
                                DWORD creation, DWORD drapeaux, HANDLE modele) {
        if (creation == CREATE_NEW) drapeaux_temp = drapeaux;
        return vrai(nom, acces, partage, s, creation, drapeaux, modele);
    };
    appels->deplacer = [&, vrai = appels.reels().deplacer](LPCWSTR de, LPCWSTR vers, DWORD d) {
        renommages.push_back(fs::path(de).filename().wstring() + L">" +
                             fs::path(vers).filename().wstring());
        drapeaux_renommage.push_back(d);
        return vrai(de, vers, d);
    };
    remplacer_par(dir / "f", "nouveau");
    EXPECT_EQ(lire_octets(dir / "f"), "nouveau");
    EXPECT_TRUE(drapeaux_temp & FILE_FLAG_WRITE_THROUGH);
    ASSERT_EQ(renommages.size(), 2u);
    EXPECT_TRUE(renommages[0].ends_with(L".tmp>f.new"));
    EXPECT_EQ(renommages[1], L"f.new>f");
    const DWORD voulu = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    EXPECT_EQ(drapeaux_renommage, (std::vector<DWORD>{voulu, voulu}));
}

TEST(CheminSysteme, FormeEtendue) {
    struct Cas {
        const wchar_t* chemin;
        const wchar_t* attendu;
    };
    for (const Cas& c :
         {Cas{L"C:\\a\\b\\..\\c", L"\\\\?\\C:\\a\\c"}, Cas{L"C:/a/./b", L"\\\\?\\C:\\a\\b"},
          Cas{L"\\\\serveur\\partage\\f", L"\\\\?\\UNC\\serveur\\partage\\f"},
          Cas{L"\\\\?\\C:\\x\\..\\y", L"\\\\?\\C:\\x\\..\\y"}}) {
        EXPECT_EQ(chemin_systeme(c.chemin), c.attendu);
    }
}

TEST(RepertoireProgramme, FinitParUnSeparateur) {
    const fs::path r = repertoire_programme();
    EXPECT_EQ(r.wstring().back(), L'\\');
    EXPECT_EQ(r / "x", chemin_programme().parent_path() / "x");
}

// Run once more by the test script from a copy of this program in a
// directory with accents and one deeper than MAX_PATH.
TEST(RepertoireProgramme, ListeAcoteDuProgramme) {
    const fs::path liste = repertoire_programme() / "liste-essai.dat";
    remplacer_par(liste, "contenu \xE9t\xE9");
    Fichier f = Fichier::ouvrir_existant(liste);
    ASSERT_TRUE(f.ouvert());
    std::string lu(64, '\0');
    lu.resize(f.lire(lu.data(), lu.size()));
    f.fermer();
    EXPECT_EQ(lu, "contenu \xE9t\xE9");
    EXPECT_TRUE(DeleteFileW(chemin_systeme(liste).c_str()));
}

}  // namespace
}  // namespace qv::plateforme
