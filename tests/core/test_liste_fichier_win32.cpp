// "liste.dat" on Windows: every way its replace can fail, attributes,
// sharing, and unusual program directories. The cases of both systems are
// in test_liste_fichier.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fichiers_test.h"
#include "liste_fichier.h"
#include "liste_fichier_test.h"
#include "windows_test.h"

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

// The folder's names but the history's, which a save writes first and
// keeps even when the list's write then fails.
std::string noms_hors_historique(const fs::path& dossier) {
    // Names come joined by "|", so the separator must go with the history's name:
    // "liste.dat|liste.jnl" gives "liste.dat", which the tests compare as a whole string.
    std::string n = noms_dans(dossier);
    // Order matters: the bare name would match in every case and leave a stray "|", so it is tried
    // last, for a folder holding nothing but the history.
    for (const std::string h : {"|liste.jnl", "liste.jnl|", "liste.jnl"}) {
        if (const auto p = n.find(h); p != std::string::npos) {
            n.erase(p, h.size());
            break;
        }
    }
    return n;
}

// Makes one of the save's system calls fail with `code`, as the disk, the
// medium or another program would.
void faire_echouer(test::AppelsSimules& appels, const std::string& etape, DWORD code) {
    // One entry of the call table is replaced and the others stay real. The lambdas run after this
    // function has returned, so they capture `code` and the real call by value.
    if (etape == "deplacer") {
        appels->deplacer = [code](LPCWSTR, LPCWSTR, DWORD) {
            SetLastError(code);
            return FALSE;
        };
    } else if (etape == "deplacer sur la liste") {
        // The new content has its complete name; it cannot take the list's.
        appels->deplacer = [code, vrai = appels.reels().deplacer](LPCWSTR de, LPCWSTR vers,
                                                                  DWORD d) {
            // Judged by the last component, so the directory part plays no role. The earlier move
            // to the complete name goes through with its flags unchanged, and the failure falls on
            // the final step alone.
            if (fs::path(vers).filename() != "liste.dat") return vrai(de, vers, d);
            SetLastError(code);
            return FALSE;
        };
    } else if (etape == "ecrire") {
        appels->ecrire = [code](HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) {
            SetLastError(code);
            return FALSE;
        };
    } else if (etape == "ecrire rien") {
        // A write that succeeds yet takes no byte. There is no error code to read, so the save has
        // to notice it from the count; the table below expects it to be told as a full disk.
        appels->ecrire = [](HANDLE, LPCVOID, DWORD, LPDWORD ecrits, LPOVERLAPPED) {
            *ecrits = 0;
            return TRUE;
        };
    } else if (etape == "vider") {
        appels->vider = [code](HANDLE) {
            SetLastError(code);
            return FALSE;
        };
    } else if (etape == "fermer") {
        appels->fermer = [code, vrai = appels.reels().fermer](HANDLE h) {
            // The handle is really closed before the failure is reported, otherwise the file would
            // stay open and could not be removed. SetLastError comes after, since the real call
            // may change the last error.
            vrai(h);
            SetLastError(code);
            return FALSE;
        };
    } else if (etape == "attributs") {
        appels->changer_attributs = [code](LPCWSTR, DWORD) {
            SetLastError(code);
            return FALSE;
        };
    } else if (etape == "creer temporaire") {
        appels->creer_fichier = [code, vrai = appels.reels().creer_fichier](
                                    LPCWSTR nom, DWORD acces, DWORD partage,
                                    LPSECURITY_ATTRIBUTES s, DWORD creation, DWORD drapeaux,
                                    HANDLE modele) {
            // CREATE_NEW marks the creation of a file that must not exist yet. Opens with another
            // disposition still work, so the list can be read and the folder can still be tried in
            // another way.
            if (creation == CREATE_NEW) {
                SetLastError(code);
                return INVALID_HANDLE_VALUE;
            }
            return vrai(nom, acces, partage, s, creation, drapeaux, modele);
        };
    } else if (etape == "repertoire ferme") {
        // New files refused for lack of rights: the folder says so too.
        appels->creer_fichier = [code, vrai = appels->creer_fichier](
                                    LPCWSTR nom, DWORD acces, DWORD partage,
                                    LPSECURITY_ATTRIBUTES s, DWORD creation, DWORD drapeaux,
                                    HANDLE modele) {
            // Wider than the CREATE_NEW test of "creer temporaire": the helper decides from
            // disposition, access and flags together, so a trial of the folder is refused too and
            // not just the temporary file.
            if (test::cree_un_fichier(creation, acces, drapeaux)) {
                SetLastError(code);
                return INVALID_HANDLE_VALUE;
            }
            return vrai(nom, acces, partage, s, creation, drapeaux, modele);
        };
    } else {
        // FAIL leaves this helper but not the test that called it. A misspelt step is thus
        // reported by its name instead of passing as a save with no failure.
        FAIL() << etape;
    }
}

// Each row gets its own folder, loads three records, adds a fourth and saves with one call
// failing. The old list must remain byte for byte, with no other file beside it but the history.
TEST(ListeFichierWindows, ChaqueEchecLaisseLAncienneListeEtAucunTemporaire) {
    struct Cas {
        const char* etape;
        DWORD code;
        const char* attendu;
    };
    // The number shown is often the system's own, 32 or 1175, but not in every row: both disk-full
    // codes, 112 and 39, become 101, and an invalid handle, 6, becomes 1. Accented letters are
    // single bytes, \xE9 for "é", and the texts are compared byte by byte.
    for (const Cas& c : {
             Cas{"deplacer", ERROR_UNABLE_TO_REMOVE_REPLACED, "1175 Erreur E/S 1175"},
             Cas{"deplacer", ERROR_UNABLE_TO_MOVE_REPLACEMENT, "1176 Erreur E/S 1176"},
             Cas{"deplacer", ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, "1177 Erreur E/S 1177"},
             Cas{"deplacer", ERROR_DISK_FULL, "101 Disque plein"},
             Cas{"deplacer", ERROR_SHARING_VIOLATION, "32 Erreur E/S 32"},
             Cas{"deplacer", ERROR_ACCESS_DENIED, "5 Acc\xE8s au fichier refus\xE9"},
             Cas{"deplacer", ERROR_WRITE_PROTECT, "19 Erreur E/S 19"},
             Cas{"deplacer sur la liste", ERROR_SHARING_VIOLATION, "32 Erreur E/S 32"},
             Cas{"deplacer sur la liste", ERROR_ACCESS_DENIED, "5 Acc\xE8s au fichier refus\xE9"},
             // A full FAT key can refuse a new file as a folder without rights
             // would: the folder itself accepts them, so that is reported.
             Cas{"creer temporaire", ERROR_ACCESS_DENIED, "5 Acc\xE8s au fichier refus\xE9"},
             Cas{"ecrire", ERROR_DISK_FULL, "101 Disque plein"},
             Cas{"ecrire", ERROR_HANDLE_DISK_FULL, "101 Disque plein"},
             Cas{"ecrire rien", 0, "101 Disque plein"},
             Cas{"vider", ERROR_IO_DEVICE, "1117 Erreur E/S 1117"},
             Cas{"fermer", ERROR_INVALID_HANDLE, "1 Erreur E/S 1"},
             Cas{"attributs", ERROR_ACCESS_DENIED, "5 Acc\xE8s au fichier refus\xE9"},
             Cas{"creer temporaire", ERROR_DISK_FULL, "101 Disque plein"},
             Cas{"creer temporaire", ERROR_WRITE_PROTECT, "19 Erreur E/S 19"},
         }) {
        const std::string nom = std::string(c.etape) + " " + std::to_string(c.code);
        RepertoireTemp dir;
        const std::string contenu = fixture_trois();
        ecrire_octets(dir / "liste.dat", contenu);
        // Hidden, so the save has the attributes to copy.
        test::definir_attributs(dir / "liste.dat", FILE_ATTRIBUTE_HIDDEN);
        TableTaches table;
        // Loaded with the real calls, before any failure is set up: a table not read in full would
        // be refused by the save for that reason, and the step under test would never be reached.
        ASSERT_TRUE(charger_liste(dir / "liste.dat", table)) << nom;
        table.ajouter("nouveau", 0, false, 45361);
        std::string e;
        {
            // The simulated calls last as long as this block. The checks below and the second save
            // need the real ones, so the error text is carried out in `e`.
            test::AppelsSimules appels;
            faire_echouer(appels, c.etape, c.code);
            e = erreur_de([&] { enregistrer_liste(dir / "liste.dat", table); });
        }
        EXPECT_EQ(e, c.attendu) << nom;
        EXPECT_EQ(lire_octets(dir / "liste.dat"), contenu) << nom;
        EXPECT_EQ(noms_hors_historique(dir.chemin()), "liste.dat") << nom;
        // Masked, as the system may set other bits such as the archive one. DWORD{} gives both
        // sides of the comparison the same unsigned type.
        EXPECT_EQ(test::attributs(dir / "liste.dat") & FILE_ATTRIBUTE_HIDDEN,
                  DWORD{FILE_ATTRIBUTE_HIDDEN})
            << nom;
        // Nothing is left half done: the same table saves once the system allows.
        enregistrer_liste(dir / "liste.dat", table);
        // Records are 80 bytes: the 240 of the fixture, then the added one at index 3, make 320.
        // The failed save must therefore have left the table's content as it was.
        EXPECT_EQ(lire_octets(dir / "liste.dat"), contenu + octets_de(table[3])) << nom;
    }
}

TEST(ListeFichierWindows, SiLAncienneListeDisparaitLaNouvelleEstRepriseAuChargement) {
    // A key pulled while the new list took the old one's place (or the
    // failure ReplaceFile can give): the old file gone, the new content not
    // in place. The new list stays under its complete name, and the next
    // load puts it in place.
    RepertoireTemp dir;
    ecrire_octets(dir / "liste.dat", fixture_trois());
    TableTaches table;
    charger_liste(dir / "liste.dat", table);
    table.ajouter("nouveau", 0, false, 45361);
    std::string e;
    {
        test::AppelsSimules appels;
        appels->deplacer = [vrai = appels.reels().deplacer](LPCWSTR de, LPCWSTR vers, DWORD d) {
            if (fs::path(vers).filename() != "liste.dat") return vrai(de, vers, d);
            // The list is really deleted, unlike in the "deplacer sur la liste" rows where it
            // survives. The error is set afterwards because DeleteFileW may change it.
            DeleteFileW(vers);
            SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
            return FALSE;
        };
        e = erreur_de([&] { enregistrer_liste(dir / "liste.dat", table); });
    }
    EXPECT_EQ(e, "1176 Erreur E/S 1176");
    const auto taches = table.taches();
    // The expected file is the table's memory taken as raw bytes, four records of 80, since the
    // list is stored as its records end to end with nothing around them.
    const std::string nouveau(reinterpret_cast<const char*>(taches.data()), taches.size_bytes());
    EXPECT_EQ(noms_hors_historique(dir.chemin()), "liste.dat.new");
    EXPECT_EQ(lire_octets(dir / "liste.dat.new"), nouveau);
    TableTaches relue;
    const Chargement c = charger_liste(dir / "liste.dat", relue);
    EXPECT_TRUE(c.ouverte);
    // `ouverte` says a list was found, `reprise` that it came from the leftover. The load also
    // renames it, so "liste.dat.new" must be gone from the folder below.
    EXPECT_TRUE(c.reprise);
    EXPECT_EQ(decrire(relue), "Payer le loyer||R\xE9union|nouveau|");
    EXPECT_EQ(noms_hors_historique(dir.chemin()), "liste.dat");
    EXPECT_EQ(lire_octets(dir / "liste.dat"), nouveau);
}

TEST(ListeFichierWindows, EnPlaceQuandLeRepertoireRefuseUnNouveauFichier) {
    RepertoireTemp dir;
    // The 15 extra bytes make a file of 255, three whole records and a tail. Writing 240 bytes
    // over it in place is not enough: the file must also be cut, or the tail would remain.
    ecrire_octets(dir / "liste.dat", fixture_trois() + "reste plus long");
    TableTaches table;
    charger_liste(dir / "liste.dat", table);
    {
        test::AppelsSimules appels;
        // With "creer temporaire" the same code ends in an error because the folder still accepts
        // files. Here the folder refuses them as well, and the save falls back on writing over the
        // existing list.
        faire_echouer(appels, "repertoire ferme", ERROR_ACCESS_DENIED);
        enregistrer_liste(dir / "liste.dat", table);
    }
    EXPECT_EQ(lire_octets(dir / "liste.dat"), fixture_trois());
    EXPECT_EQ(noms_hors_historique(dir.chemin()), "liste.dat");
}

TEST(ListeFichierWindows, UneLectureQuiSArreteAvantLaTailleNEstPasLaListeEntiere) {
    // A broken chain of clusters: the file claims three records, reads end
    // after the first. What was read is shown; the file is not replaced.
    RepertoireTemp dir;
    const std::string contenu = fixture_trois();
    ecrire_octets(dir / "liste.dat", contenu);
    TableTaches table;
    {
        test::AppelsSimules appels;
        appels->lire = [vrai = appels.reels().lire](HANDLE h, LPVOID d, DWORD n, LPDWORD lus,
                                                    LPOVERLAPPED o) {
            // Moving by zero from the current position changes nothing and returns where the next
            // read starts, so the hook needs no count of its own between calls.
            LARGE_INTEGER pos{};
            SetFilePointerEx(h, LARGE_INTEGER{}, &pos, FILE_CURRENT);
            // TRUE with zero bytes is how ReadFile tells the end of a file, so the load sees an
            // early end and not an error.
            if (pos.QuadPart >= 80) {
                *lus = 0;
                return TRUE;
            }
            // Cut so that no read crosses byte 80: 240 asked at position 0 gives 80, and at
            // position 50 at most 30. The subtraction cannot wrap, as positions from 80 on have
            // already returned.
            return vrai(h, d, std::min<DWORD>(n, 80 - static_cast<DWORD>(pos.QuadPart)), lus, o);
        };
        EXPECT_EQ(erreur_de([&] { charger_liste(dir / "liste.dat", table); }), "");
    }
    EXPECT_EQ(decrire(table), "Payer le loyer|");
    // The table itself remembers the short read. The save below runs with real calls and could
    // read the whole file, yet it must refuse, or two records would be lost.
    EXPECT_FALSE(table.lue_en_entier());
    table.ajouter("nouveau", 0, false, 0);
    EXPECT_EQ(erreur_de([&] { enregistrer_liste(dir / "liste.dat", table); }),
              "La liste n'a pas \xE9t\xE9 lue en entier : elle n'a pas \xE9t\xE9 remplac\xE9"
              "e");
    EXPECT_EQ(lire_octets(dir / "liste.dat"), contenu);
}

TEST(ListeFichierWindows, LectureSeuleSeChargeMaisRefuseLEnregistrement) {
    RepertoireTemp dir;
    const std::string contenu = fixture_trois();
    ecrire_octets(dir / "liste.dat", contenu);
    // Set after the content is written, as a read-only file could not be opened for writing.
    test::definir_attributs(dir / "liste.dat", FILE_ATTRIBUTE_READONLY);
    TableTaches table;
    EXPECT_TRUE(charger_liste(dir / "liste.dat", table));
    EXPECT_EQ(decrire(table), "Payer le loyer||R\xE9union|");
    table.ajouter("nouveau", 0, false, 0);
    EXPECT_EQ(erreur_de([&] { enregistrer_liste(dir / "liste.dat", table); }),
              "5 Acc\xE8s au fichier refus\xE9");
    EXPECT_EQ(lire_octets(dir / "liste.dat"), contenu);
    EXPECT_EQ(noms_hors_historique(dir.chemin()), "liste.dat");
    EXPECT_TRUE(test::attributs(dir / "liste.dat") & FILE_ATTRIBUTE_READONLY);
    // Windows refuses a plain delete of a read-only file, so the attribute is taken off before the
    // temporary folder goes.
    test::definir_attributs(dir / "liste.dat", FILE_ATTRIBUTE_NORMAL);
}

TEST(ListeFichierWindows, AttributsCacheEtSystemeGardes) {
    RepertoireTemp dir;
    ecrire_octets(dir / "liste.dat", fixture_trois());
    test::definir_attributs(dir / "liste.dat", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    TableTaches table;
    charger_liste(dir / "liste.dat", table);
    // Removing the first record makes the new content differ from the old, 160 bytes instead of
    // 240, so the check below proves that the list was really rewritten and not merely left with
    // its attributes.
    table.supprimer(0);
    enregistrer_liste(dir / "liste.dat", table);
    EXPECT_EQ(lire_octets(dir / "liste.dat"), fixture_trois().substr(80));
    const DWORD a = test::attributs(dir / "liste.dat");
    EXPECT_TRUE(a & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_TRUE(a & FILE_ATTRIBUTE_SYSTEM);
    EXPECT_FALSE(a & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(noms_hors_historique(dir.chemin()), "liste.dat");
}

TEST(ListeFichierWindows, TenuParUnAutreProgrammeSansPartage) {
    RepertoireTemp dir;
    const std::string contenu = fixture_trois();
    ecrire_octets(dir / "liste.dat", contenu);
    {
        // Held with no sharing at all, so even opening the list for reading fails. The load
        // returns false without throwing, and the table is marked as not read in full.
        test::FichierTenu autre(dir / "liste.dat");
        TableTaches table;
        EXPECT_FALSE(charger_liste(dir / "liste.dat", table));  // silently empty
        EXPECT_EQ(table.nb_taches(), 0);
        table.ajouter("nouveau", 0, false, 0);
        // A list that could not be read is never replaced, even once freed.
        EXPECT_EQ(erreur_de([&] { enregistrer_liste(dir / "liste.dat", table); }),
                  "La liste n'a pas \xE9t\xE9 lue en entier : elle n'a pas \xE9t\xE9 remplac\xE9"
                  "e");
    }
    // Read in full before another program took it: the save meets the lock.
    TableTaches lue;
    ASSERT_TRUE(charger_liste(dir / "liste.dat", lue));
    lue.ajouter("nouveau", 0, false, 0);
    {
        // Taken after the load this time, so the table is complete and the refusal comes from the
        // system: 32 is the sharing violation. The block frees the file before its bytes are read
        // again.
        test::FichierTenu autre(dir / "liste.dat");
        EXPECT_EQ(erreur_de([&] { enregistrer_liste(dir / "liste.dat", lue); }),
                  "32 Erreur E/S 32");
    }
    EXPECT_EQ(lire_octets(dir / "liste.dat"), contenu);
    EXPECT_EQ(noms_hors_historique(dir.chemin()), "liste.dat");
}

TEST(ListeFichierWindows, LuParUnAutreProgrammeQuiPartage) {
    // Another copy of the program in the middle of its load shares reading
    // and writing but not the rename: the save is refused, the list whole.
    RepertoireTemp dir;
    const std::string contenu = fixture_trois();
    ecrire_octets(dir / "liste.dat", contenu);
    TableTaches table;
    charger_liste(dir / "liste.dat", table);
    table.ajouter("nouveau", 0, false, 0);
    std::string e;
    {
        // FILE_SHARE_DELETE is the one left out. Windows needs it from every open handle before a
        // file can be renamed or replaced, whereas reads and writes by others go on.
        test::FichierTenu autre(dir / "liste.dat", FILE_SHARE_READ | FILE_SHARE_WRITE);
        e = erreur_de([&] { enregistrer_liste(dir / "liste.dat", table); });
    }
    // Refused access or a sharing violation, as the system sees it.
    EXPECT_TRUE(e == "5 Acc\xE8s au fichier refus\xE9" || e == "32 Erreur E/S 32") << e;
    EXPECT_EQ(lire_octets(dir / "liste.dat"), contenu);
    EXPECT_EQ(noms_hors_historique(dir.chemin()), "liste.dat");
}

TEST(ListeFichierWindows, RepertoiresNonAsciiEtCheminsLongs) {
    RepertoireTemp dir;
    // The snowman has no place in the Western Windows code page, so a path passed through narrow
    // characters on such a system would lose it; accents alone would not show that.
    const fs::path accents = dir.chemin() / fs::path(u8"M\u00E9mos d'\u00E9t\u00E9 \u2603");
    fs::path long_ = accents;
    std::vector<fs::path> a_creer = {accents};
    // Each turn adds 27 characters with the separator, so the loop stops between 300 and 326,
    // beyond the classic limit of 260 while each single name stays short.
    while (long_.wstring().size() < 300) {
        long_ /= fs::path(u8"sous-r\u00E9pertoire assez long");
        a_creer.push_back(long_);
    }
    for (const fs::path& d : a_creer) {
        // CreateDirectoryW makes one level at a time, so the folders were gathered parent first.
        // It also needs the system form of the path, as the plain one is too long for it.
        ASSERT_TRUE(CreateDirectoryW(plateforme::chemin_systeme(d).c_str(), nullptr))
            << GetLastError();
    }
    for (const fs::path& d : {accents, long_}) {
        const fs::path liste = d / "liste.dat";
        TableTaches table;
        // A missing list also returns false, but unlike one that could not be read it does not
        // block the save that follows.
        EXPECT_FALSE(charger_liste(liste, table));
        table.ajouter("R\xE9union d'\xE9t\xE9", 45400, true, 45361);
        enregistrer_liste(liste, table);
        table.ajouter("deux", 45400, false, 45361);
        // The first save created the list; this one has to replace an existing file, which takes
        // the rename onto "liste.dat" through the long path as well.
        enregistrer_liste(liste, table);
        TableTaches relue;
        ASSERT_TRUE(charger_liste(liste, relue)) << liste.string();
        EXPECT_EQ(decrire(relue), "R\xE9union d'\xE9t\xE9|deux|");
    }
    // Guards the test itself: were the folder names shortened, the long case would no longer pass
    // the limit and would prove nothing.
    EXPECT_GT(plateforme::chemin_systeme(long_ / "liste.dat").size(), 260u);
}

}  // namespace
}  // namespace qv
