// The Windows program, quorvane.exe, under wine on the X display given in
// DISPLAY, driven with xdotool and photographed with ImageMagick's import;
// the Linux program beside it for a list going from one system to the
// other. Run by scripts/test_windows_programme.sh, which gives the .exe in
// QUORVANE_EXE, the wine prefix and the display.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dates.h"
#include "fichiers_test.h"
#include "programme_reel.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string environnement(const char* nom) {
    const char* v = std::getenv(nom);
    return v ? v : "";
}

// The bounds are long for a slow machine; each wait ends as soon as what it
// waits for is there.
std::string fenetre_de(const std::string& titre, pid_t pid, std::chrono::seconds delai = 120s) {
    return attendre_fenetre(titre, pid, delai);
}

bool sans_fenetre(const std::string& titre, pid_t pid, std::chrono::seconds delai = 60s) {
    return attendre_absence(titre, pid, delai);
}

// Either program's windows, whoever shows them.
constexpr char titres_du_programme[] = "^(Quorvane|FRM_apropos|Information|Saisie)$";

// libfaketime, preloaded without the faketime wrapper: the wrapper keeps a
// semaphore in /dev/shm named by its pid, left behind when it is killed
// with its process group, and a later wrapper given the same pid refuses
// to start. "" when it is not installed.
std::string bibliotheque_faketime() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/usr/lib", ec)) {
        const fs::path p = e.path() / "faketime" / "libfaketime.so.1";
        if (fs::is_regular_file(p, ec)) return p.string();
    }
    return {};
}

fs::path artefacts() {
    const std::string dir = environnement("QUORVANE_ARTEFACTS");
    return dir.empty() ? fs::current_path() / "artifacts" : fs::path(dir);
}

void photographier(const std::string& nom) { photographier_ecran(artefacts() / nom); }

// Keys for a window; without a window manager it takes the focus first, and
// wine takes a moment to make it the active one.
void taper(const std::string& fenetre, const std::string& noms) {
    focaliser(fenetre);
    std::this_thread::sleep_for(200ms);
    std::system(("xdotool key --delay 80 " + noms).c_str());
}

void ecrire(const std::string& fenetre, const std::string& texte) {
    focaliser(fenetre);
    std::this_thread::sleep_for(200ms);
    taper_texte(texte, 40);
}

// A menu item by the keyboard: the menu opened with a click on "Fichier",
// seen open, then `bas` times Down and Return.
void menu_fichier(const std::string& fenetre, pid_t pid, int bas) {
    if (!ouvrir_menu(fenetre, pid, 20, 8, 60s)) {
        ADD_FAILURE() << "the Fichier menu did not open";
        return;
    }
    std::this_thread::sleep_for(200ms);
    std::string noms;
    for (int i = 0; i < bas; ++i) noms += " Down";
    std::system(("xdotool key --delay 150" + noms + " Return").c_str());
}

class ProgrammeWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        exe_ = environnement("QUORVANE_EXE");
        ASSERT_FALSE(exe_.empty()) << "QUORVANE_EXE names the Windows program";
        ASSERT_FALSE(environnement("DISPLAY").empty()) << "an X display is needed";
        // A window left over would take this test's keys.
        ASSERT_TRUE(attendre_absence_motif(titres_du_programme, n_importe_qui, 60s))
            << "a window of the program is already shown";
        fs::copy_file(exe_, programme_dir_ / "quorvane.exe");
    }

    // Every copy of the Windows program in this wine prefix, whoever started
    // it, then what this test started; none of their windows may outlive the
    // test, where they would take the next one's keys.
    void TearDown() override {
        std::system("timeout 120 wine taskkill /f /im quorvane.exe >/dev/null 2>&1");
        programme_.tuer();
        premier_.tuer();
        EXPECT_TRUE(attendre_absence_motif(titres_du_programme, n_importe_qui, 60s))
            << "a window of the program is still shown once it was ended";
    }

    // Starts a program from another working directory, French dates.
    void lancer(Programme& p, const std::vector<std::string>& arguments,
                const std::string& journal) {
        p.lancer({.arguments = arguments,
                  .repertoire = ailleurs_.chemin(),
                  .environnement = {{"LC_ALL", "fr_FR.UTF-8"}},
                  .journal = artefacts() / journal,
                  .sortie_au_journal = true});
    }

    void lancer(const std::vector<std::string>& arguments, const std::string& journal) {
        lancer(programme_, arguments, journal);
    }

    void demarrer_windows(Programme& p, const std::string& journal) {
        lancer(p, {"wine", (programme_dir_ / "quorvane.exe").string()}, journal);
    }

    void demarrer_windows() { demarrer_windows(programme_, "quorvane-wine.txt"); }

    bool attendre_fin(std::chrono::seconds delai = 60s) { return programme_.attendre_fin(delai); }

    // Up to the main window, past the splash and the reminder if one comes.
    std::string passer_le_demarrage(bool rappel, pid_t pid) {
        const std::string maitre = fenetre_de("Quorvane", pid);
        if (maitre.empty()) return {};
        if (rappel) {
            const std::string message = fenetre_de("Information", pid);
            if (message.empty()) return {};
            taper(message, "Return");
            if (!sans_fenetre("Information", pid)) return {};
        } else if (!sans_fenetre("FRM_apropos", pid)) {
            return {};
        }
        return maitre;
    }

    // A memo added with the keyboard: Tab to "Ajouter", the dialog, the
    // description, Tab, the expiry date, then "Valider".
    void ajouter(pid_t pid, const std::string& maitre, const std::string& libelle,
                 const std::string& date, const std::string& photo = {}) {
        taper(maitre, "Tab space");
        const std::string saisie = fenetre_de("Saisie", pid);
        ASSERT_FALSE(saisie.empty());
        ecrire(saisie, libelle);
        std::system("xdotool key --delay 80 Tab");
        taper_texte(date, 40);
        std::this_thread::sleep_for(300ms);
        if (!photo.empty()) photographier(photo);
        taper(saisie, "Tab Tab Return");
        ASSERT_TRUE(sans_fenetre("Saisie", pid)) << ce_que_montre(pid, "saisie-restee.png");
    }

    // What the program shows, photographed, and the date settings it reads,
    // for a step that did not end as it should.
    static std::string ce_que_montre(pid_t pid, const std::string& photo) {
        photographier(photo);
        std::string texte = "windows shown:";
        for (const std::string& f : fenetres("", pid)) {
            texte += " \"" + sortie_de("xdotool getwindowname " + f + " 2>/dev/null") + "\"";
        }
        for (const char* valeur : {"sShortDate", "sDate", "Locale"}) {
            texte +=
                "; " +
                sortie_de(std::string("wine reg query 'HKCU\\Control Panel\\International' /v ") +
                          valeur + " 2>/dev/null | tr -d '\\r' | grep REG_");
        }
        return texte + "; see " + photo;
    }

    // "Enregistrer" is next after "Ajouter" that takes the focus; `touches`
    // reach it from elsewhere. Waits until the list is `attendu`, which the
    // caller then checks.
    void enregistrer(const std::string& maitre, const fs::path& liste, const std::string& attendu,
                     const std::string& noms = "Tab space") {
        taper(maitre, noms);
        const auto fin = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < fin && lire_octets(liste) != attendu) {
            std::this_thread::sleep_for(100ms);
        }
    }

    TTache nouveau(const std::string& libelle, int annee, int mois, int jour) {
        return tache(libelle, *depuis_civile(annee, mois, jour), 1, aujourd_hui());
    }

    std::string exe_;
    RepertoireTemp programme_dir_;
    RepertoireTemp ailleurs_;  // the working directory: not where the list lives
    Programme programme_;
    Programme premier_;  // the first copy, while a second one runs
};

TEST_F(ProgrammeWindows, SplashRappelSaisieEnregistrementAutorun) {
    const double aujourdhui = aujourd_hui();
    // Unused bytes set, as another program may leave them: kept as read.
    const std::string contenu =
        octets_de(tache("Renouveler le passeport", aujourdhui - 3, 1, 45000, '\x5A')) +
        octets_de(tache("Rendre les livres", aujourdhui + 1, 1)) +
        octets_de(tache("No\xEBl sans date", 36892, 0));
    const fs::path liste = programme_dir_ / "liste.dat";
    ecrire_octets(liste, contenu);

    demarrer_windows();
    ASSERT_FALSE(fenetre_de("FRM_apropos", programme_.pid()).empty()) << "no splash";
    const std::string maitre = fenetre_de("Quorvane", programme_.pid());
    ASSERT_FALSE(maitre.empty()) << "no main window";
    photographier("windows-splash.png");

    const std::string rappel = fenetre_de("Information", programme_.pid());
    ASSERT_FALSE(rappel.empty()) << "no reminder message";
    EXPECT_TRUE(fenetre_de("FRM_apropos", n_importe_qui, 0s).empty());
    photographier("windows-rappels.png");
    taper(rappel, "Return");
    ASSERT_TRUE(sans_fenetre("Information", programme_.pid()));

    ajouter(programme_.pid(), maitre, "Acheter du pain", "25/12/2030", "windows-saisie.png");
    photographier("windows-fenetre-principale.png");
    const std::string attendu = contenu + octets_de(nouveau("Acheter du pain", 2030, 12, 25));
    enregistrer(maitre, liste, attendu);
    EXPECT_EQ(lire_octets(liste), attendu);

    // Fichier > Générer Autorun: 27 bytes naming quorvane.exe.
    menu_fichier(maitre, programme_.pid(), 1);
    const std::string message = fenetre_de("Information", programme_.pid());
    ASSERT_FALSE(message.empty()) << "no autorun message";
    photographier("windows-autorun.png");
    EXPECT_EQ(lire_octets(programme_dir_ / "autorun.inf"), "[autorun]\ropen=quorvane.exe");
    taper(message, "Return");
    ASSERT_TRUE(sans_fenetre("Information", programme_.pid()));

    // Saved: quitting by Fichier > Quitter asks nothing.
    menu_fichier(maitre, programme_.pid(), 2);
    EXPECT_TRUE(attendre_fin());
}

// A list written by the Linux program, loaded and saved by the Windows
// program, then by the Linux program again: every byte kept each way.
TEST_F(ProgrammeWindows, ListeDeLinuxVersWindowsEtRetour) {
    const fs::path liste = programme_dir_ / "liste.dat";
    ecrire_octets(liste, octets_de(tache("Caf\xE9 du matin", 36892, 0, 45000, '\x7F')));
    fs::copy_file(PROGRAMME_LINUX, programme_dir_ / "quorvane");

    lancer({(programme_dir_ / "quorvane").string()}, "quorvane-linux-1.txt");
    std::string maitre = passer_le_demarrage(false, programme_.pid());
    ASSERT_FALSE(maitre.empty()) << "Linux program";
    std::string attendu = lire_octets(liste) + octets_de(nouveau("Ecrit sous Linux", 2031, 1, 15));
    ajouter(programme_.pid(), maitre, "Ecrit sous Linux", "15/01/2031");
    enregistrer(maitre, liste, attendu);
    ASSERT_EQ(lire_octets(liste), attendu);
    menu_fichier(maitre, programme_.pid(), 2);
    ASSERT_TRUE(attendre_fin());
    ASSERT_TRUE(sans_fenetre("Quorvane", n_importe_qui));

    demarrer_windows();
    maitre = passer_le_demarrage(false, programme_.pid());
    ASSERT_FALSE(maitre.empty()) << "Windows program";
    attendu += octets_de(nouveau("Ecrit sous Windows", 2032, 2, 29));
    ajouter(programme_.pid(), maitre, "Ecrit sous Windows", "29/02/2032");
    enregistrer(maitre, liste, attendu);
    ASSERT_EQ(lire_octets(liste), attendu);
    menu_fichier(maitre, programme_.pid(), 2);
    ASSERT_TRUE(attendre_fin());
    ASSERT_TRUE(sans_fenetre("Quorvane", n_importe_qui));

    lancer({(programme_dir_ / "quorvane").string()}, "quorvane-linux-2.txt");
    maitre = passer_le_demarrage(false, programme_.pid());
    ASSERT_FALSE(maitre.empty()) << "Linux program, again";
    attendu += octets_de(nouveau("Relu sous Linux", 2033, 3, 1));
    ajouter(programme_.pid(), maitre, "Relu sous Linux", "01/03/2033");
    enregistrer(maitre, liste, attendu);
    EXPECT_EQ(lire_octets(liste), attendu);
    menu_fichier(maitre, programme_.pid(), 2);
    EXPECT_TRUE(attendre_fin());
}

// Two copies on one folder, as a double click on a slow key starts them:
// each save keeps what the other saved, the copy that merged says so once,
// and a copy without unsaved changes follows the file.
TEST_F(ProgrammeWindows, DeuxCopiesSurUnDossier) {
    const fs::path liste = programme_dir_ / "liste.dat";
    const std::string commun = octets_de(tache("Commun", 36892, 0, 45000, '\x5A'));
    const std::string retire = octets_de(tache("A retirer", 36892, 0));
    ecrire_octets(liste, commun + retire);
    const auto memo = [this](const std::string& libelle) {
        return octets_de(nouveau(libelle, 2030, 12, 25));
    };
    // The merge's message from the copy `pid`, photographed and dismissed;
    // with n_importe_qui, any message within 2 s (none is expected).
    const auto message_fusion = [](pid_t pid, const std::string& photo) {
        const std::string message = fenetre_de("Information", pid, pid == n_importe_qui ? 2s : 60s);
        if (message.empty()) return false;
        photographier(photo);
        taper(message, "Return");
        EXPECT_TRUE(sans_fenetre("Information", n_importe_qui));
        return true;
    };

    demarrer_windows(premier_, "quorvane-wine-a.txt");
    const std::string a = passer_le_demarrage(false, premier_.pid());
    ASSERT_FALSE(a.empty()) << "first copy";
    demarrer_windows(programme_, "quorvane-wine-b.txt");
    const std::string b = passer_le_demarrage(false, programme_.pid());
    ASSERT_FALSE(b.empty()) << "second copy";
    ASSERT_NE(a, b);
    // Both open where the program puts them: B beside A, to be seen.
    std::system(("xdotool windowmove " + b + " 720 282").c_str());
    // Wine makes a window active on a click, not when X gives it the focus,
    // and may give the activation to the other copy when a dialog closes: a
    // click below the rows before each step, which puts the focus on the list
    // ("Enregistrer" is then two Tabs away, "Supprimer" being disabled).
    const auto activer = [](const std::string& fenetre) {
        std::system(("xdotool mousemove --window " + fenetre + " 218 450 click 1").c_str());
        std::this_thread::sleep_for(300ms);
    };

    // Both add; A saves, then B, which merges.
    activer(a);
    ajouter(premier_.pid(), a, "De A", "25/12/2030");
    activer(b);
    ajouter(programme_.pid(), b, "De B", "25/12/2030");
    photographier("deux-ajouts.png");
    std::string attendu = commun + retire + memo("De A");
    activer(a);
    enregistrer(a, liste, attendu, "Tab Tab space");
    ASSERT_EQ(lire_octets(liste), attendu);
    EXPECT_FALSE(message_fusion(n_importe_qui, {})) << "A had nothing to merge";
    attendu += memo("De B");
    activer(b);
    enregistrer(b, liste, attendu, "Tab Tab space");
    EXPECT_TRUE(message_fusion(programme_.pid(), "deux-fusion.png")) << "B merged without a word";
    ASSERT_EQ(lire_octets(liste), attendu);

    // B adds (so it keeps "A retirer" on screen) while A, which followed the
    // file meanwhile, removes "A retirer": the second row, then "Supprimer"
    // past "Ajouter"; the focus goes on to the details, "Enregistrer" is
    // just before them. A's save merges nothing, B's keeps the removal.
    activer(b);
    ajouter(programme_.pid(), b, "Encore de B", "25/12/2030");
    activer(a);
    taper(a, "Home Down Tab Tab space");
    std::this_thread::sleep_for(300ms);
    photographier("deux-suppression.png");
    attendu = commun + memo("De A") + memo("De B");
    enregistrer(a, liste, attendu, "shift+Tab space");
    ASSERT_EQ(lire_octets(liste), attendu);
    EXPECT_FALSE(message_fusion(n_importe_qui, {})) << "A did not follow B's save";
    attendu += memo("Encore de B");
    activer(b);
    enregistrer(b, liste, attendu, "Tab Tab space");
    EXPECT_TRUE(message_fusion(programme_.pid(), "deux-fusion-suppression.png"))
        << "B merged without a word";
    ASSERT_EQ(lire_octets(liste), attendu);

    // A saves again; B, with nothing unsaved, follows: its own save then
    // merges nothing and says nothing.
    activer(a);
    ajouter(premier_.pid(), a, "Dernier de A", "25/12/2030");
    attendu += memo("Dernier de A");
    activer(a);
    enregistrer(a, liste, attendu, "Tab Tab space");
    ASSERT_EQ(lire_octets(liste), attendu);
    EXPECT_FALSE(message_fusion(n_importe_qui, {})) << "A did not follow B's save";
    std::this_thread::sleep_for(2500ms);
    photographier("deux-suivi.png");
    activer(b);
    ajouter(programme_.pid(), b, "Dernier de B", "25/12/2030");
    attendu += memo("Dernier de B");
    activer(b);
    enregistrer(b, liste, attendu, "Tab Tab space");
    EXPECT_FALSE(message_fusion(n_importe_qui, {})) << "B did not follow A's save";
    photographier("deux-fin.png");

    // Both saved: they quit without a question, and leave no lock nor
    // temporary file behind, only the list and its history; the list holds
    // every memo kept.
    menu_fichier(a, premier_.pid(), 2);
    menu_fichier(b, programme_.pid(), 2);
    EXPECT_TRUE(premier_.attendre_fin(60s));
    EXPECT_TRUE(attendre_fin());
    std::vector<std::string> fichiers;
    for (const auto& f : fs::directory_iterator(programme_dir_.chemin())) {
        fichiers.push_back(f.path().filename().string());
    }
    std::sort(fichiers.begin(), fichiers.end());
    EXPECT_EQ(fichiers, (std::vector<std::string>{"liste.dat", "liste.jnl", "quorvane.exe"}));
    EXPECT_EQ(lire_octets(liste), attendu);
}

// With the clock of the program set to 15 June 9990, far past the years the
// C runtime's local time knows: the memo due that day is reminded, a new
// memo is entered that day, and a two-digit year falls in that century.
TEST_F(ProgrammeWindows, AujourdHuiApresLAn3000) {
    const double jour = *depuis_civile(9990, 6, 15);
    const fs::path liste = programme_dir_ / "liste.dat";
    const std::string contenu = octets_de(tache("Rendre les livres", jour, 1));
    ecrire_octets(liste, contenu);

    const std::string faketime = bibliotheque_faketime();
    ASSERT_FALSE(faketime.empty()) << "libfaketime is not installed";
    // The clock starts on that day and runs on from there.
    lancer({"env", "LD_PRELOAD=" + faketime, "FAKETIME=@9990-06-15 12:00:00",
            "FAKETIME_DONT_FAKE_MONOTONIC=1", "wine", (programme_dir_ / "quorvane.exe").string()},
           "quorvane-wine-9990.txt");
    const std::string maitre = passer_le_demarrage(true, programme_.pid());
    ASSERT_FALSE(maitre.empty()) << "no main window, or no reminder of the memo due today";
    TTache t = nouveau("Loin", 9940, 1, 1);
    t.date_creation = jour;
    ajouter(programme_.pid(), maitre, "Loin", "1/1/40");
    const std::string attendu = contenu + octets_de(t);
    enregistrer(maitre, liste, attendu);
    EXPECT_EQ(lire_octets(liste), attendu);
    menu_fichier(maitre, programme_.pid(), 2);
    EXPECT_TRUE(attendre_fin());
}

}  // namespace
}  // namespace qv::test
