// The Windows file layer: the lock file, attributes, links, the extended
// paths and the system-call seam. The cases of both systems are in
// test_fichiers.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "erreur_es.h"
#include "fichiers.h"
#include "fichiers_test.h"
#include "liste_fichier.h"
#include "verrouillage.h"
#include "windows_test.h"

namespace qv::plateforme {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test::ecrire_octets;
using test::lire_octets;
using test::noms_dans;
using test::reecrire_fichier;
using test::RepertoireTemp;

bool nomme(LPCWSTR chemin, const wchar_t* fin) { return std::wstring(chemin).ends_with(fin); }

// The lock file cannot be made, with `code`.
void sans_fichier_de_verrou(test::AppelsSimules& appels, DWORD code) {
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
void repertoire_ferme(test::AppelsSimules& appels) {
    appels->creer_fichier = [vrai = appels->creer_fichier](LPCWSTR nom, DWORD acces, DWORD partage,
                                                           LPSECURITY_ATTRIBUTES s, DWORD creation,
                                                           DWORD drapeaux, HANDLE modele) {
        if (test::cree_un_fichier(creation, acces, drapeaux)) {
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
    const fs::path liste = nom;
    const Dossier d(liste.parent_path());
    const Verrou v = verrouiller(d, liste.filename(), milliseconds(0));
    ecrire_octets(nom + L".pret", v.etat() == Verrou::Etat::tenu ? "tenu" : "libre");
    Sleep(INFINITE);
    return true;
}();

TEST(ReecritureWindows, EchecDeLEcritureSupprimeLeTemporaire) {
    // Some bytes stored, then the disk is full.
    RepertoireTemp dir;
    ecrire_octets(dir / "f", "ancien");
    test::AppelsSimules appels;
    appels->ecrire = [vrai = appels.reels().ecrire](HANDLE h, LPCVOID o, DWORD n, LPDWORD e,
                                                    LPOVERLAPPED ov) {
        if (n > 5) return vrai(h, o, 5, e, ov);
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    };
    EXPECT_THROW(reecrire_fichier(dir / "f", "nouveau contenu"), ErreurES);
    EXPECT_EQ(lire_octets(dir / "f"), "ancien");
    EXPECT_EQ(noms_dans(dir.chemin()), "f");
}

TEST(ReecritureWindows, DeuxRenommagesEcritureImmediate) {
    // The new file is written through, takes the complete name, then the
    // old one's place.
    RepertoireTemp dir;
    ecrire_octets(dir / "f", "ancien");
    test::AppelsSimules appels;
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
    EXPECT_EQ(reecrire_fichier(dir / "f", "nouveau"), Reecriture::fait);
    EXPECT_EQ(lire_octets(dir / "f"), "nouveau");
    EXPECT_TRUE(drapeaux_temp & FILE_FLAG_WRITE_THROUGH);
    ASSERT_EQ(renommages.size(), 2u);
    EXPECT_TRUE(renommages[0].ends_with(L".tmp>f.new"));
    EXPECT_EQ(renommages[1], L"f.new>f");
    const DWORD voulu = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    EXPECT_EQ(drapeaux_renommage, (std::vector<DWORD>{voulu, voulu}));
    EXPECT_EQ(nom_complet("liste.dat"), fs::path("liste.dat.new"));
}

TEST(ReecritureWindows, SurFatLAncienneListeEstMiseDeCoteAvantQueLaNouvellePrenneSaPlace) {
    // The volume's file system named through the seam. On the FAT family no
    // move goes over an existing name: the old list moves to its own, the
    // new one where nothing is, the old one goes last. The folder as a pull
    // would leave it before each move and removal, and inside each move as
    // the FAT driver cuts one (the target's entry gone, then the source's),
    // loads as one of the two lists.
    const std::string a = test::liste_de(3, 'a');
    const std::string b = test::liste_de(5, 'b');
    for (const wchar_t* systeme : {L"FAT32", L"exFAT", L"FAT", L"NTFS"}) {
        const bool fat = std::wstring(systeme) != L"NTFS";
        RepertoireTemp dir;
        RepertoireTemp photos;
        ecrire_octets(dir / "liste.dat", a);
        std::vector<std::wstring> pas;
        int nb_photos = 0;
        const auto photographier = [&](const std::vector<fs::path>& sans) {
            const fs::path p = photos / std::to_string(nb_photos++);
            fs::create_directory(p);
            for (const auto& f : fs::directory_iterator(dir.chemin())) {
                const fs::path n = f.path().filename();
                if (n.wstring().ends_with(L".verrou") ||
                    std::find(sans.begin(), sans.end(), n) != sans.end()) {
                    continue;
                }
                fs::copy_file(f.path(), p / n);
            }
        };
        {
            test::AppelsSimules appels;
            appels->volume = [systeme](HANDLE, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD, LPWSTR nom,
                                       DWORD taille) {
                wcsncpy(nom, systeme, taille);
                return TRUE;
            };
            appels->deplacer = [&, vrai = appels.reels().deplacer](LPCWSTR de, LPCWSTR vers,
                                                                   DWORD d) {
                const fs::path n_de = fs::path(de).filename();
                const fs::path n_vers = fs::path(vers).filename();
                const bool dessus = fs::exists(dir / n_vers.string());
                pas.push_back((n_de.wstring().ends_with(L".tmp") ? L"temp" : n_de.wstring()) +
                              (dessus ? L">>" : L">") + n_vers.wstring());
                photographier({});
                if (fat) photographier({n_de, n_vers});
                return vrai(de, vers, d);
            };
            appels->supprimer = [&, vrai = appels.reels().supprimer](LPCWSTR nom) {
                pas.push_back(L"-" + fs::path(nom).filename().wstring());
                photographier({});
                return vrai(nom);
            };
            TableTaches t = test::table_de(b);
            t.fixer_base(empreinte(test::table_de(a).taches()));
            enregistrer_liste(dir / "liste.dat", t, attente_verrou, Histoire::ignoree);
        }
        EXPECT_EQ(lire_octets(dir / "liste.dat"), b);
        EXPECT_EQ(noms_dans(dir.chemin()), "liste.dat");
        const std::vector<std::wstring> attendus =
            fat ? std::vector<std::wstring>{L"temp>liste.dat.new", L"liste.dat>liste.dat.old",
                                            L"liste.dat.new>liste.dat", L"-liste.dat.old"}
                : std::vector<std::wstring>{L"temp>liste.dat.new", L"liste.dat.new>>liste.dat"};
        EXPECT_EQ(pas, attendus) << fs::path(systeme).string();
        int anciennes = 0;
        for (int i = 0; i < nb_photos; ++i) {
            const fs::path p = photos / std::to_string(i);
            TableTaches t;
            charger_liste(p / "liste.dat", t);
            const std::string lu = test::octets_table(t);
            anciennes += lu == a;
            EXPECT_TRUE(lu == a || lu == b)
                << fs::path(systeme).string() << " photo " << i << ": " << noms_dans(p);
        }
        // A pull after the new list took the complete name leaves it there.
        EXPECT_GT(anciennes, 0);
        if (fat) {
            EXPECT_LT(anciennes, nb_photos);
        }
    }
    EXPECT_EQ(nom_ecarte("liste.dat"), fs::path("liste.dat.old"));
}

TEST(VerrouWindows, LeFichierDeVerrou) {
    RepertoireTemp dir;
    const fs::path f = dir / "f";
    // A key pulled during a save leaves its lock file: it holds nothing.
    ecrire_octets(dir / "f.verrou", "");
    test::definir_attributs(dir / "f.verrou", FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(reecrire_fichier(f, "un"), Reecriture::fait);
    EXPECT_EQ(noms_dans(dir.chemin()), "f");

    const Dossier d(dir.chemin());
    Verrou tenu = essayer_verrou(d, "f", milliseconds(0));
    ASSERT_EQ(tenu.etat(), Verrou::Etat::tenu);
    // The list's name under another spelling is the same list.
    const Dossier autrement(dir.chemin() / ".");
    EXPECT_EQ(essayer_verrou(autrement, "F", milliseconds(0)).etat(), Verrou::Etat::occupe);
    // Nobody else opens the lock file meanwhile.
    {
        const HANDLE autre = CreateFileW(chemin_systeme(dir / "f.verrou").c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(autre, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
    }
    tenu = Verrou();
    EXPECT_EQ(noms_dans(dir.chemin()), "f");  // released, and gone with its handle
}

TEST(VerrouWindows, UnAutreDetenteurEstAttenduEntreDeuxEssais) {
    // Another program holds the lock file; it lets it go at the third pause.
    RepertoireTemp dir;
    const Dossier d(dir.chemin());
    HANDLE autre = CreateFileW(chemin_systeme(dir / "f.verrou").c_str(), GENERIC_READ, 0, nullptr,
                               CREATE_NEW, 0, nullptr);
    ASSERT_NE(autre, INVALID_HANDLE_VALUE);
    EXPECT_THROW(verrouiller(d, "f", milliseconds(0)), ListeOccupee);
    int pauses = 0;
    installer_pause([&] {
        if (++pauses == 3) {
            CloseHandle(autre);
            DeleteFileW(chemin_systeme(dir / "f.verrou").c_str());
            autre = INVALID_HANDLE_VALUE;
        }
    });
    const Verrou v = verrouiller(d, "f", attente_verrou);
    installer_pause({});
    if (autre != INVALID_HANDLE_VALUE) CloseHandle(autre);
    EXPECT_EQ(v.etat(), Verrou::Etat::tenu);
    EXPECT_EQ(pauses, 3);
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
    const Dossier d(dir.chemin());
    EXPECT_EQ(essayer_verrou(d, "liste.dat", milliseconds(0)).etat(), Verrou::Etat::occupe);
    enfant.tuer();
    {
        const Verrou v = verrouiller(d, "liste.dat", milliseconds(2000));
        EXPECT_EQ(v.etat(), Verrou::Etat::tenu);
    }
    EXPECT_EQ(noms_dans(dir.chemin()), "liste.dat.pret");
}

TEST(VerrouWindows, CeQueDitUnFichierDeVerrouImpossible) {
    // A read-only key, a folder without rights, a full key, a medium that
    // deletes nothing on close: no lock, and saves go on. A lock file just
    // let go answers 5 for a moment: held, for the first 200 ms of trying.
    // A failing medium is an error.
    struct Cas {
        DWORD code;
        bool fichier_la;  // the lock file is there
        int depuis;       // ms the caller has been trying
        const char* attendu;
    };
    for (const Cas& c : {
             Cas{ERROR_ACCESS_DENIED, false, 0, "sans verrous"},
             Cas{ERROR_WRITE_PROTECT, false, 0, "sans verrous"},
             Cas{ERROR_INVALID_PARAMETER, false, 0, "sans verrous"},
             Cas{ERROR_NOT_SUPPORTED, false, 0, "sans verrous"},
             Cas{ERROR_DISK_FULL, false, 0, "sans verrous"},
             Cas{ERROR_ACCESS_DENIED, true, 0, "occupe"},
             Cas{ERROR_ACCESS_DENIED, true, 199, "occupe"},
             Cas{ERROR_ACCESS_DENIED, true, 200, "sans verrous"},
             Cas{ERROR_SHARING_VIOLATION, false, 5000, "occupe"},
             Cas{ERROR_LOCK_VIOLATION, false, 0, "occupe"},
             Cas{ERROR_IO_DEVICE, false, 0, "1117"},
             Cas{ERROR_NOT_READY, false, 0, "21"},
             Cas{ERROR_PATH_NOT_FOUND, false, 0, "3"},
         }) {
        const std::string nom = std::to_string(c.code) + " " + std::to_string(c.depuis);
        RepertoireTemp dir;
        if (c.fichier_la) ecrire_octets(dir / "f.verrou", "");
        test::AppelsSimules appels;
        sans_fichier_de_verrou(appels, c.code);
        const Dossier d(dir.chemin());
        std::string etat;
        try {
            switch (essayer_verrou(d, "f", milliseconds(c.depuis)).etat()) {
                case Verrou::Etat::tenu:
                    etat = "tenu";
                    break;
                case Verrou::Etat::occupe:
                    etat = "occupe";
                    break;
                case Verrou::Etat::sans_verrous:
                    etat = "sans verrous";
                    break;
                case Verrou::Etat::aucun:
                    etat = "aucun";
                    break;
            }
        } catch (const ErreurES& e) {
            etat = std::to_string(e.code());
        }
        EXPECT_EQ(etat, c.attendu) << nom;
        if (etat != "sans verrous") continue;
        EXPECT_EQ(reecrire_fichier(dir / "f", "contenu"), Reecriture::fait) << nom;
        EXPECT_EQ(lire_octets(dir / "f"), "contenu") << nom;
        EXPECT_EQ(noms_dans(dir.chemin()), c.fichier_la ? "f|f.verrou" : "f") << nom;
    }
}

TEST(ReecritureWindows, SansVerrouNeSeDitFaitQueSiLaListeTientSesOctets) {
    // Two copies without locks share the complete name: the other's save
    // comes between this one's two renames. This one never says it saved
    // unless the list holds its bytes. Where the medium gives no identity,
    // the bytes tell (both lists have the same size).
    struct Cas {
        const char* nom;
        bool course;         // the other copy saves meanwhile
        bool acheve;         // ... to its end
        bool sans_identite;  // file indexes all 0
        Reecriture attendu;
    };
    for (const Cas& c :
         {Cas{"l'autre prend le nom complet", true, false, false, Reecriture::pas_le_notre},
          Cas{"l'autre enregistre en entier", true, true, false, Reecriture::pas_le_notre},
          Cas{"sans identite, l'autre prend le nom complet", true, false, true,
              Reecriture::pas_le_notre},
          Cas{"sans identite, seul", false, false, true, Reecriture::fait}}) {
        RepertoireTemp dir;
        const fs::path f = dir / "liste.dat";
        ecrire_octets(f, "ancienne");
        test::AppelsSimules appels;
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
        Reecriture r = Reecriture::change;
        EXPECT_NO_THROW(r = reecrire_fichier(f, "mien")) << c.nom;
        EXPECT_EQ(r, c.attendu) << c.nom;
        EXPECT_EQ(lire_octets(f), c.course ? "tien" : "mien") << c.nom;
        EXPECT_EQ(noms_dans(dir.chemin()), "liste.dat") << c.nom;
    }
}

TEST(ReecritureWindows, EnPlaceLeNomCompletPartDAbord) {
    // Written in place, then torn: the list is cut and the old whole list
    // under the complete name would be taken for the last save. It goes
    // first, is emptied when it cannot go, or the save is refused. A list
    // that is not there cannot be made in a folder that refuses new files.
    struct Cas {
        const char* nom;
        bool liste;             // the list is there before
        DWORD echec_supprimer;  // removing the leftover fails so
        DWORD echec_vider;      // emptying it fails so
        const char* erreur;
        const char* reste;  // the leftover after, "-" when gone
    };
    for (const Cas& c : {Cas{"retire", true, 0, 0, "", "-"},
                         Cas{"liste absente", false, 0, 0, "5", "complet d'avant"},
                         Cas{"vide", true, ERROR_ACCESS_DENIED, 0, "", ""},
                         Cas{"refuse", true, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, "32",
                             "complet d'avant"}}) {
        RepertoireTemp dir;
        const fs::path f = dir / "liste.dat";
        if (c.liste) ecrire_octets(f, "ancienne liste");
        ecrire_octets(dir / "liste.dat.new", "complet d'avant");
        std::string erreur;
        {
            test::AppelsSimules appels;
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
                reecrire_fichier(f, "nouvelle");
            } catch (const ErreurES& e) {
                erreur = std::to_string(e.code());
            }
        }
        EXPECT_EQ(erreur, c.erreur) << c.nom;
        const std::string avant = c.liste ? "ancienne liste" : "-";
        EXPECT_EQ(fs::exists(f) ? lire_octets(f) : "-", erreur.empty() ? "nouvelle" : avant)
            << c.nom;
        const fs::path reste = dir / "liste.dat.new";
        EXPECT_EQ(fs::exists(reste) ? lire_octets(reste) : "-", c.reste) << c.nom;
    }
}

TEST(ReecritureWindows, TemporairesAbandonnesRetiresSaufCeuxQuUnEnregistrementTient) {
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
            test::AppelsSimules appels;
            // Without the lock another copy may be between its own writes.
            if (!verrou) sans_fichier_de_verrou(appels, ERROR_WRITE_PROTECT);
            EXPECT_EQ(reecrire_fichier(dir / "f", "nouveau"), Reecriture::fait);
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
    // Held without sharing, it can still be looked at.
    EXPECT_TRUE(signature(dir / "tenu").regulier);
    const Signature dossier = signature(dir / "d");
    EXPECT_TRUE(dossier.present);
    EXPECT_FALSE(dossier.regulier);
    EXPECT_FALSE(dossier.lien);
    reecrire_fichier(dir / "f", "quatre");
    const Signature avant = signature(dir / "f");
    EXPECT_TRUE(avant.present);
    EXPECT_TRUE(avant.regulier);
    EXPECT_FALSE(avant.lien);
    EXPECT_EQ(avant.taille, 6u);
    EXPECT_NE(avant.identite, 0u);
    EXPECT_EQ(signature(dir / "f"), avant);
    EXPECT_EQ(Dossier(dir.chemin()).examiner("f"), avant);
    Sleep(20);
    reecrire_fichier(dir / "f", "cinq!!");
    const Signature apres = signature(dir / "f");
    EXPECT_EQ(apres.taille, 6u);
    EXPECT_NE(apres, avant);
    EXPECT_NE(apres.identite, avant.identite);
    EXPECT_GT(apres.modification, avant.modification);
}

TEST(FichiersWindows, Dossier) {
    RepertoireTemp dir;
    ecrire_octets(dir / "f", "x");
    ecrire_octets(dir / "cache", "y");
    test::definir_attributs(dir / "cache", FILE_ATTRIBUTE_HIDDEN);
    fs::create_directory(dir / "d");
    // A folder that is not there, or a file in its place, is a path not found.
    for (const fs::path& p : {dir / "absent", dir / "absent" / "sous", dir / "f"}) {
        try {
            const Dossier d(p);
            ADD_FAILURE() << p.string();
        } catch (const ErreurES& e) {
            EXPECT_EQ(e.code(), ERROR_PATH_NOT_FOUND) << p.string();
        }
    }
    const Dossier d(dir.chemin());
    std::vector<std::string> noms;
    for (const fs::path& n : d.noms()) noms.push_back(n.string());
    std::sort(noms.begin(), noms.end());
    EXPECT_EQ(noms, (std::vector<std::string>{"cache", "d", "f"}));
    EXPECT_FALSE(d.examiner("absent").present);
    EXPECT_FALSE(d.examiner("d").regulier);
    // Only a regular file is removed.
    EXPECT_FALSE(d.supprimer("d"));
    EXPECT_TRUE(d.supprimer("absent"));
    EXPECT_TRUE(d.supprimer("cache"));
    int code = 0;
    EXPECT_FALSE(d.ouvrir("d", code).ouvert());
    EXPECT_EQ(code, ERROR_ACCESS_DENIED);
    EXPECT_EQ(noms_dans(dir.chemin()), "d|f");
}

TEST(FichiersWindows, LiensJamaisSuivis) {
    // A link in the folder is no list: not opened, not removed; a save that
    // read a list refuses it, one that did not replaces the link itself.
    RepertoireTemp dir;
    ecrire_octets(dir / "cible", "cible");
    if (!test::lien_symbolique(dir / "lien", "cible")) {
        GTEST_SKIP() << "no symbolic links here";
    }
    const Dossier d(dir.chemin());
    const Signature s = d.examiner("lien");
    EXPECT_TRUE(s.present);
    EXPECT_TRUE(s.lien);
    EXPECT_FALSE(s.regulier);
    EXPECT_EQ(signature(dir / "lien"), s);
    int code = 0;
    EXPECT_FALSE(d.ouvrir("lien", code).ouvert());
    EXPECT_EQ(code, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(Fichier::ouvrir_existant(dir / "lien").ouvert());
    EXPECT_FALSE(d.supprimer("lien"));
    const Verrou v = verrouiller(d, "lien", milliseconds(0));
    const auto octets = std::as_bytes(std::span(std::string_view("nouveau")));
    try {
        reecrire(d, v, "lien", octets, &s);
        ADD_FAILURE() << "a link replaced as a list";
    } catch (const ErreurES& e) {
        EXPECT_EQ(e.code(), ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(reecrire(d, v, "lien", octets, nullptr), Reecriture::fait);
    EXPECT_TRUE(d.examiner("lien").regulier);
    EXPECT_EQ(lire_octets(dir / "lien"), "nouveau");
    EXPECT_EQ(lire_octets(dir / "cible"), "cible");
}

TEST(FichiersWindows, LireEcrireCouper) {
    RepertoireTemp dir;
    ecrire_octets(dir / "f", "0123456789");
    Fichier f = Fichier::ouvrir_existant(dir / "f");
    ASSERT_TRUE(f.ouvert());
    EXPECT_EQ(f.taille(), 10u);
    std::string lu(4, '\0');
    EXPECT_EQ(f.lire(lu.data(), lu.size()), 4u);
    EXPECT_EQ(lu, "0123");
    f.au_debut();
    f.ecrire("ab", 2);
    f.couper_ici();
    f.synchroniser();
    EXPECT_EQ(f.taille(), 2u);
    {
        // A read error after some bytes: those first, the error next time.
        test::AppelsSimules appels;
        int appel = 0;
        appels->lire = [&, vrai = appels.reels().lire](HANDLE h, LPVOID d, DWORD, LPDWORD lus,
                                                       LPOVERLAPPED o) {
            if (++appel == 1) return vrai(h, d, 1, lus, o);
            SetLastError(ERROR_CRC);
            return FALSE;
        };
        f.au_debut();
        EXPECT_EQ(f.lire(lu.data(), lu.size()), 1u);
        EXPECT_EQ(lu[0], 'a');
        try {
            f.lire(lu.data(), lu.size());
            ADD_FAILURE() << "no error";
        } catch (const ErreurES& e) {
            EXPECT_EQ(e.code(), ERROR_CRC);
        }
    }
    EXPECT_EQ(f.lire(lu.data(), lu.size()), 1u);  // the fault has passed
    f.fermer();
    EXPECT_EQ(lire_octets(dir / "f"), "ab");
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

// Run once more by the test script from a copy of this program in a
// directory with accents and one deeper than MAX_PATH.
TEST(RepertoireProgramme, ListeAcoteDuProgramme) {
    const fs::path liste = repertoire_programme() / "liste-essai.dat";
    EXPECT_EQ(reecrire_fichier(liste, "contenu \xE9t\xE9"), Reecriture::fait);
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
