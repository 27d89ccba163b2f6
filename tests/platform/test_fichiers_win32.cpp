#include <gtest/gtest.h>

#include <chrono>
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

using std::chrono::milliseconds;

bool nomme(LPCWSTR chemin, const wchar_t* fin) { return std::wstring(chemin).ends_with(fin); }

// The lock file cannot be made, with `code`.
void sans_fichier_de_verrou(test::AppelsRemplaces& appels, DWORD code) {
    appels->creer_fichier = [code, vrai = appels->creer_fichier](
                                LPCWSTR nom, DWORD acces, DWORD partage, LPSECURITY_ATTRIBUTES s,
                                DWORD creation, DWORD drapeaux, HANDLE modele) {
        if (nomme(nom, L".verrou")) {
            SetLastError(code);
            return INVALID_HANDLE_VALUE;
        }
        return vrai(nom, acces, partage, s, creation, drapeaux, modele);
    };
}

// The folder refuses new files for lack of rights, and says so when asked.
void repertoire_ferme(test::AppelsRemplaces& appels) {
    appels->creer_fichier = [vrai = appels->creer_fichier](LPCWSTR nom, DWORD acces, DWORD partage,
                                                           LPSECURITY_ATTRIBUTES s, DWORD creation,
                                                           DWORD drapeaux, HANDLE modele) {
        if (creation == CREATE_NEW || creation == OPEN_ALWAYS ||
            (drapeaux & FILE_FLAG_BACKUP_SEMANTICS)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        return vrai(nom, acces, partage, s, creation, drapeaux, modele);
    };
}

// Run as a child by VerrouWindows.UnDetenteurTueLeLaisse: takes the lock of
// the file named in QV_VERROU_ENFANT, says so in "<file>.pret" and waits to
// be killed.
const bool enfant_verrou = [] {
    std::wstring nom(32768, L'\0');
    const DWORD n =
        GetEnvironmentVariableW(L"QV_VERROU_ENFANT", nom.data(), static_cast<DWORD>(nom.size()));
    if (n == 0 || n >= nom.size()) return false;
    nom.resize(n);
    const Verrou v = verrouiller(nom, milliseconds(0));
    ecrire_octets(nom + L".pret", v.tenu() ? "tenu" : "libre");
    Sleep(INFINITE);
    return true;
}();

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

TEST(VerrouWindows, AttendPuisRefuseTantQuUnAutreLeTient) {
    RepertoireTemp dir;
    const fs::path f = dir / "f";
    // A key pulled during a save leaves its lock file: it holds nothing.
    ecrire_octets(dir / "f.verrou", "");
    test::definir_attributs(dir / "f.verrou", FILE_ATTRIBUTE_HIDDEN);
    remplacer_par(f, "un");
    EXPECT_EQ(noms_dans(dir.chemin()), "f");

    Verrou tenu = verrouiller(f, milliseconds(0));
    ASSERT_TRUE(tenu.tenu());
    // This process saves without waiting for itself, under another spelling too.
    remplacer_par(f, "deux");
    remplacer_par(dir.chemin() / "." / "F", "trois");
    EXPECT_FALSE(verrouiller(f, milliseconds(0)).tenu());
    EXPECT_EQ(lire_octets(f), "trois");
    // Nobody else opens the lock file meanwhile.
    {
        const HANDLE autre = CreateFileW(chemin_systeme(dir / "f.verrou").c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(autre, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
    }
    Verrou ailleurs = std::move(tenu);
    EXPECT_FALSE(tenu.tenu());
    tenu = Verrou();
    EXPECT_TRUE(ailleurs.tenu());
    ailleurs = Verrou();
    EXPECT_EQ(noms_dans(dir.chemin()), "f");  // released, and gone with its handle

    // Another holder is waited for, then the list is busy.
    const HANDLE autre = CreateFileW(chemin_systeme(dir / "f.verrou").c_str(), GENERIC_READ, 0,
                                     nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(autre, INVALID_HANDLE_VALUE);
    int essais = 0;
    {
        test::AppelsRemplaces appels;
        appels->creer_fichier = [&, vrai = appels.reels().creer_fichier](
                                    LPCWSTR nom, DWORD acces, DWORD partage,
                                    LPSECURITY_ATTRIBUTES s, DWORD creation, DWORD drapeaux,
                                    HANDLE modele) {
            essais += nomme(nom, L".verrou");
            return vrai(nom, acces, partage, s, creation, drapeaux, modele);
        };
        EXPECT_THROW(verrouiller(f, milliseconds(200)), ListeOccupee);
    }
    EXPECT_GT(essais, 2);
    CloseHandle(autre);
    EXPECT_TRUE(verrouiller(f, milliseconds(0)).tenu());
    EXPECT_EQ(lire_octets(f), "trois");
}

// This test program started again as a child holding the lock of `liste`,
// killed at the end whatever happens.
class EnfantTenantLeVerrou {
  public:
    explicit EnfantTenantLeVerrou(const fs::path& liste) {
        SetEnvironmentVariableW(L"QV_VERROU_ENFANT", chemin_systeme(liste).c_str());
        std::wstring ligne = L"\"" + chemin_programme().wstring() + L"\" --gtest_filter=-*";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        lance_ = CreateProcessW(nullptr, ligne.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                &si, &pi_);
        SetEnvironmentVariableW(L"QV_VERROU_ENFANT", nullptr);
    }
    ~EnfantTenantLeVerrou() { tuer(); }
    EnfantTenantLeVerrou(const EnfantTenantLeVerrou&) = delete;
    EnfantTenantLeVerrou& operator=(const EnfantTenantLeVerrou&) = delete;
    bool lance() const { return lance_; }
    void tuer() {
        if (!lance_) return;
        TerminateProcess(pi_.hProcess, 1);
        WaitForSingleObject(pi_.hProcess, 30000);
        CloseHandle(pi_.hThread);
        CloseHandle(pi_.hProcess);
        lance_ = false;
    }

  private:
    PROCESS_INFORMATION pi_{};
    bool lance_ = false;
};

TEST(VerrouWindows, UnDetenteurTueLeLaisse) {
    RepertoireTemp dir;
    const fs::path f = dir / "liste.dat";
    EnfantTenantLeVerrou enfant(f);
    ASSERT_TRUE(enfant.lance()) << GetLastError();
    for (int i = 0; i < 300 && !fs::exists(dir / "liste.dat.pret"); ++i) Sleep(100);
    Sleep(100);
    EXPECT_EQ(lire_octets(dir / "liste.dat.pret"), "tenu");
    EXPECT_THROW(verrouiller(f, milliseconds(100)), ListeOccupee);
    enfant.tuer();
    {
        const Verrou v = verrouiller(f, milliseconds(2000));
        EXPECT_TRUE(v.tenu());
    }
    EXPECT_EQ(noms_dans(dir.chemin()), "liste.dat.pret");
}

TEST(VerrouWindows, FichierDeVerrouImpossibleNEstPasUneErreur) {
    // A read-only key, a folder without rights, a medium that deletes
    // nothing on close: no lock, and saves go on.
    for (const DWORD code :
         {ERROR_ACCESS_DENIED, ERROR_WRITE_PROTECT, ERROR_INVALID_PARAMETER, ERROR_NOT_SUPPORTED}) {
        RepertoireTemp dir;
        test::AppelsRemplaces appels;
        sans_fichier_de_verrou(appels, code);
        EXPECT_FALSE(verrouiller(dir / "f", milliseconds(1000)).tenu()) << code;
        remplacer_par(dir / "f", "contenu");
        EXPECT_EQ(lire_octets(dir / "f"), "contenu") << code;
        EXPECT_EQ(noms_dans(dir.chemin()), "f") << code;
    }
}

TEST(RemplacerContenuWindows, SansVerrouNeSeDitFaitQueSiLaListeTientSesOctets) {
    // Two copies without locks share the complete name: the other's save
    // comes between this one's two renames. This one never says it saved
    // unless the list holds its bytes. Where the medium gives no identity,
    // the bytes tell (both lists have the same size).
    struct Cas {
        const char* nom;
        bool course;          // the other copy saves meanwhile
        bool acheve;          // ... to its end
        bool sans_identite;   // file indexes all 0
        const char* attendu;  // what this save reports
    };
    for (const Cas& c :
         {Cas{"l'autre prend le nom complet", true, false, false, "occupee"},
          Cas{"l'autre enregistre en entier", true, true, false, "2"},
          Cas{"sans identite, l'autre prend le nom complet", true, false, true, "occupee"},
          Cas{"sans identite, seul", false, false, true, ""}}) {
        RepertoireTemp dir;
        const fs::path f = dir / "liste.dat";
        ecrire_octets(f, "ancienne");
        test::AppelsRemplaces appels;
        sans_fichier_de_verrou(appels, ERROR_INVALID_PARAMETER);
        if (c.sans_identite) {
            appels->informations = [vrai = appels.reels().informations](
                                       HANDLE h, LPBY_HANDLE_FILE_INFORMATION i) {
                const BOOL r = vrai(h, i);
                i->nFileIndexHigh = i->nFileIndexLow = 0;
                return r;
            };
        }
        // Where the system lets a rename replace a file that is open, the
        // other's list takes the complete name from under this save: this
        // save's final rename moves the other's list, or finds nothing once
        // the other has ended.
        bool fait = false;
        appels->deplacer = [&, vrai = appels.reels().deplacer](LPCWSTR de, LPCWSTR vers, DWORD d) {
            if (!c.course || fait || fs::path(vers).filename() != "liste.dat") {
                return vrai(de, vers, d);
            }
            fait = true;
            const std::wstring autre = chemin_systeme(dir / "liste.dat.99.0.tmp");
            ecrire_octets(autre, "tien");
            EXPECT_TRUE(DeleteFileW(de));
            if (!c.acheve) return vrai(autre.c_str(), vers, d);
            EXPECT_TRUE(vrai(autre.c_str(), vers, d));
            SetLastError(ERROR_FILE_NOT_FOUND);
            return FALSE;
        };
        std::string rapport;
        try {
            remplacer_par(f, "mien");
        } catch (const ListeOccupee&) {
            rapport = "occupee";
        } catch (const ErreurES& e) {
            rapport = std::to_string(e.code());
        }
        EXPECT_EQ(rapport, c.attendu) << c.nom;
        EXPECT_EQ(lire_octets(f), c.course ? "tien" : "mien") << c.nom;
        EXPECT_EQ(noms_dans(dir.chemin()), "liste.dat") << c.nom;
    }
}

TEST(RemplacerContenuWindows, EnPlaceLeNomCompletPartDAbord) {
    // Written in place, then torn: the list is cut and the old whole list
    // under the complete name would be taken for the last save. It goes
    // first, is emptied when it cannot go, or the save is refused.
    struct Cas {
        const char* nom;
        bool liste;             // the list is there before
        DWORD echec_supprimer;  // removing the leftover fails so
        DWORD echec_vider;      // emptying it fails so
        const char* erreur;
        const char* reste;  // the leftover after, "-" when gone
    };
    for (const Cas& c :
         {Cas{"retire", true, 0, 0, "", "-"}, Cas{"retire, liste absente", false, 0, 0, "", "-"},
          Cas{"vide", true, ERROR_ACCESS_DENIED, 0, "", ""},
          Cas{"refuse", true, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, "32",
              "complet d'avant"}}) {
        RepertoireTemp dir;
        const fs::path f = dir / "liste.dat";
        if (c.liste) ecrire_octets(f, "ancienne liste");
        ecrire_octets(dir / "liste.dat.new", "complet d'avant");
        std::string erreur;
        {
            test::AppelsRemplaces appels;
            repertoire_ferme(appels);
            if (c.echec_supprimer != 0) {
                appels->supprimer = [&c, vrai = appels->supprimer](LPCWSTR nom) {
                    if (!nomme(nom, L".new")) return vrai(nom);
                    SetLastError(c.echec_supprimer);
                    return FALSE;
                };
            }
            if (c.echec_vider != 0) {
                appels->creer_fichier = [&c, vrai = appels->creer_fichier](
                                            LPCWSTR nom, DWORD acces, DWORD partage,
                                            LPSECURITY_ATTRIBUTES s, DWORD creation, DWORD drapeaux,
                                            HANDLE modele) {
                    if (nomme(nom, L".new")) {
                        SetLastError(c.echec_vider);
                        return INVALID_HANDLE_VALUE;
                    }
                    return vrai(nom, acces, partage, s, creation, drapeaux, modele);
                };
            }
            try {
                remplacer_par(f, "nouvelle");
            } catch (const ErreurES& e) {
                erreur = std::to_string(e.code());
            }
        }
        EXPECT_EQ(erreur, c.erreur) << c.nom;
        EXPECT_EQ(lire_octets(f), erreur.empty() ? "nouvelle" : "ancienne liste") << c.nom;
        const fs::path reste = dir / "liste.dat.new";
        EXPECT_EQ(fs::exists(reste) ? lire_octets(reste) : "-", c.reste) << c.nom;
    }
}

TEST(RemplacerContenuWindows, TemporairesAbandonnesRetiresSaufCeuxQuUnEnregistrementTient) {
    for (const bool verrou : {true, false}) {
        RepertoireTemp dir;
        ecrire_octets(dir / "f", "ancien");
        const std::vector<const char*> autres = {"f.1a.2.tmp", "f.1.2.tmp.bak", "g.1.2.tmp",
                                                 "f.tmp",      "f.1.tmp",       "f..2.tmp"};
        for (const char* nom : autres) ecrire_octets(dir / nom, "x");
        for (const char* nom : {"f.11.0.tmp", "f.12.3.tmp", "f.13.4.tmp"}) {
            ecrire_octets(dir / nom, "x");
        }
        fs::create_directory(dir / "f.14.5.tmp");
        const test::FichierTenu sans_partage(dir / "f.12.3.tmp");
        const test::FichierTenu partage(dir / "f.13.4.tmp",
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        {
            test::AppelsRemplaces appels;
            // Without the lock another copy may be between its own writes.
            if (!verrou) sans_fichier_de_verrou(appels, ERROR_WRITE_PROTECT);
            remplacer_par(dir / "f", "nouveau");
        }
        EXPECT_EQ(lire_octets(dir / "f"), "nouveau");
        EXPECT_EQ(noms_dans(dir.chemin()),
                  std::string("f|f..2.tmp|f.1.2.tmp.bak|f.1.tmp|") + (verrou ? "" : "f.11.0.tmp|") +
                      "f.12.3.tmp|f.13.4.tmp|f.14.5.tmp|f.1a.2.tmp|f.tmp|g.1.2.tmp")
            << verrou;
    }
}

TEST(FichiersWindows, OuvertureEtSignature) {
    RepertoireTemp dir;
    fs::create_directory(dir / "d");
    ecrire_octets(dir / "tenu", "x");
    const test::FichierTenu tenu(dir / "tenu");
    struct Cas {
        const char* nom;
        int code;
    };
    for (const Cas& c : {Cas{"absent", ERROR_FILE_NOT_FOUND}, Cas{"d", ERROR_ACCESS_DENIED},
                         Cas{"tenu", ERROR_SHARING_VIOLATION}}) {
        int code = 0;
        EXPECT_FALSE(Fichier::ouvrir_existant(dir / c.nom, code).ouvert()) << c.nom;
        EXPECT_EQ(code, c.code) << c.nom;
    }
    EXPECT_FALSE(signature(dir / "absent").present);
    remplacer_par(dir / "f", "quatre");
    const Signature avant = signature(dir / "f");
    EXPECT_TRUE(avant.present);
    EXPECT_EQ(avant.taille, 6u);
    EXPECT_NE(avant.identite, 0u);
    EXPECT_EQ(signature(dir / "f"), avant);
    Sleep(20);
    remplacer_par(dir / "f", "cinq!!");
    const Signature apres = signature(dir / "f");
    EXPECT_EQ(apres.taille, 6u);
    EXPECT_NE(apres, avant);
    EXPECT_NE(apres.identite, avant.identite);
    EXPECT_GT(apres.modification, avant.modification);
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
