// The Windows program, quorvane.exe, under wine on the X display given in
// DISPLAY, driven with xdotool and photographed with ImageMagick's import;
// the Linux program beside it for a list going from one system to the
// other. Run by scripts/test_windows_programme.sh, which gives the .exe in
// QUORVANE_EXE, the wine prefix and the display.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dates.h"
#include "fichiers_test.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using horloge = std::chrono::steady_clock;

std::string sortie_de(const std::string& commande) {
    std::string sortie;
    if (FILE* f = ::popen(commande.c_str(), "r")) {
        char tampon[256];
        while (std::fgets(tampon, sizeof tampon, f)) sortie += tampon;
        ::pclose(f);
    }
    while (!sortie.empty() && (sortie.back() == '\n' || sortie.back() == ' ')) sortie.pop_back();
    return sortie;
}

std::string environnement(const char* nom) {
    const char* v = std::getenv(nom);
    return v ? v : "";
}

// The first visible window whose title is exactly `titre`, waited for; of
// the process `pid` only when given (wine runs the .exe in the process
// started as "wine", which gives the window its pid).
std::string attendre_fenetre(const std::string& titre, std::chrono::seconds delai = 60s,
                             pid_t pid = -1) {
    const std::string de = pid > 0 ? "--all --pid " + std::to_string(pid) + " " : "";
    const auto fin = horloge::now() + delai;
    do {
        std::string id = sortie_de("xdotool search --onlyvisible " + de + "--name '^" + titre +
                                   "$' 2>/dev/null");
        if (!id.empty()) return id.substr(0, id.find('\n'));
        std::this_thread::sleep_for(100ms);
    } while (horloge::now() < fin);
    return {};
}

bool attendre_absence(const std::string& titre, std::chrono::seconds delai = 10s, pid_t pid = -1) {
    const auto fin = horloge::now() + delai;
    do {
        if (attendre_fenetre(titre, 0s, pid).empty()) return true;
        std::this_thread::sleep_for(100ms);
    } while (horloge::now() < fin);
    return false;
}

fs::path artefacts() {
    const std::string dir = environnement("QUORVANE_ARTEFACTS");
    fs::path chemin = dir.empty() ? fs::current_path() / "artifacts" : fs::path(dir);
    fs::create_directories(chemin);
    return chemin;
}

void photographier(const std::string& nom) {
    std::system(("import -window root '" + (artefacts() / nom).string() + "' 2>/dev/null").c_str());
}

// Keys for a window; without a window manager it takes the focus first.
void taper(const std::string& fenetre, const std::string& touches) {
    std::system(("xdotool windowfocus --sync " + fenetre + " 2>/dev/null").c_str());
    std::this_thread::sleep_for(200ms);
    std::system(("xdotool key --delay 80 " + touches).c_str());
}

void ecrire(const std::string& fenetre, const std::string& texte) {
    std::system(("xdotool windowfocus --sync " + fenetre + " 2>/dev/null").c_str());
    std::this_thread::sleep_for(200ms);
    std::system(("xdotool type --delay 40 '" + texte + "'").c_str());
}

// A menu item by the keyboard: the menu opened with a click on "Fichier",
// then `bas` times Down and Return.
void menu_fichier(const std::string& fenetre, int bas) {
    std::system(("xdotool windowfocus --sync " + fenetre + " 2>/dev/null").c_str());
    std::system(("xdotool mousemove --window " + fenetre + " 20 8 click 1").c_str());
    std::this_thread::sleep_for(800ms);
    std::string touches;
    for (int i = 0; i < bas; ++i) touches += " Down";
    std::system(("xdotool key --delay 150" + touches + " Return").c_str());
}

class ProgrammeWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        exe_ = environnement("QUORVANE_EXE");
        ASSERT_FALSE(exe_.empty()) << "QUORVANE_EXE names the Windows program";
        ASSERT_FALSE(environnement("DISPLAY").empty()) << "an X display is needed";
        fs::copy_file(exe_, programme_dir_ / "quorvane.exe");
    }

    void TearDown() override { arreter(); }

    void arreter() {
        for (pid_t* p : {&programme_, &premier_}) {
            if (*p > 0) {
                ::kill(*p, SIGKILL);
                ::waitpid(*p, nullptr, 0);
                *p = -1;
            }
        }
    }

    // Starts a program from another working directory, French dates.
    void lancer(const std::vector<std::string>& arguments, const std::string& journal) {
        const int fd = ::open((artefacts() / journal).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        programme_ = ::fork();
        if (programme_ == 0) {
            fs::current_path(ailleurs_.chemin());
            ::setenv("LC_ALL", "fr_FR.UTF-8", 1);
            std::vector<char*> argv;
            for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        if (fd >= 0) ::close(fd);
    }

    void demarrer_windows(const std::string& journal = "quorvane-wine.txt") {
        lancer({"wine", (programme_dir_ / "quorvane.exe").string()}, journal);
    }

    bool attendre_fin(std::chrono::seconds delai = 20s) { return attendre_fin(programme_, delai); }

    static bool attendre_fin(pid_t& programme, std::chrono::seconds delai) {
        const auto fin = horloge::now() + delai;
        while (horloge::now() < fin) {
            int statut = 0;
            if (::waitpid(programme, &statut, WNOHANG) == programme) {
                programme = -1;
                return WIFEXITED(statut) && WEXITSTATUS(statut) == 0;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Up to the main window, past the splash and the reminder if one comes.
    std::string passer_le_demarrage(bool rappel, pid_t pid = -1) {
        const std::string maitre = attendre_fenetre("Quorvane", 60s, pid);
        if (maitre.empty()) return {};
        if (rappel) {
            const std::string message = attendre_fenetre("Information", 60s, pid);
            if (message.empty()) return {};
            taper(message, "Return");
            if (!attendre_absence("Information", 10s, pid)) return {};
        } else {
            attendre_absence("FRM_apropos", 10s, pid);
        }
        return maitre;
    }

    // A memo added with the keyboard: Tab to "Ajouter", the dialog, the
    // description, Tab, the expiry date, then "Valider".
    void ajouter(const std::string& maitre, const std::string& libelle, const std::string& date,
                 const std::string& photo = {}) {
        taper(maitre, "Tab space");
        const std::string saisie = attendre_fenetre("Saisie", 30s);
        ASSERT_FALSE(saisie.empty());
        ecrire(saisie, libelle);
        std::system("xdotool key --delay 80 Tab");
        std::system(("xdotool type --delay 40 '" + date + "'").c_str());
        std::this_thread::sleep_for(300ms);
        if (!photo.empty()) photographier(photo);
        taper(saisie, "Tab Tab Return");
        ASSERT_TRUE(attendre_absence("Saisie"));
    }

    // "Enregistrer" is next after "Ajouter" that takes the focus; `touches`
    // reach it from elsewhere.
    void enregistrer(const std::string& maitre, const fs::path& liste, std::size_t taille,
                     const std::string& touches = "Tab space") {
        taper(maitre, touches);
        const auto fin = horloge::now() + 20s;
        while (horloge::now() < fin && (!fs::exists(liste) || fs::file_size(liste) != taille)) {
            std::this_thread::sleep_for(100ms);
        }
        std::this_thread::sleep_for(300ms);
    }

    TTache nouveau(const std::string& libelle, int annee, int mois, int jour) {
        TTache t;
        std::memset(&t, 0, sizeof t);
        t.stocker_libelle(libelle);
        t.date_creation = aujourd_hui();
        t.date_expiration = *depuis_civile(annee, mois, jour);
        t.verifier_date = 1;
        return t;
    }

    std::string exe_;
    RepertoireTemp programme_dir_;
    RepertoireTemp ailleurs_;  // the working directory: not where the list lives
    pid_t programme_ = -1;
    pid_t premier_ = -1;  // the first copy, while a second one runs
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
    ASSERT_FALSE(attendre_fenetre("FRM_apropos").empty()) << "no splash";
    const std::string maitre = attendre_fenetre("Quorvane");
    ASSERT_FALSE(maitre.empty()) << "no main window";
    photographier("windows-splash.png");

    const std::string rappel = attendre_fenetre("Information");
    ASSERT_FALSE(rappel.empty()) << "no reminder message";
    EXPECT_TRUE(attendre_fenetre("FRM_apropos", 0s).empty());
    photographier("windows-rappels.png");
    taper(rappel, "Return");
    ASSERT_TRUE(attendre_absence("Information"));

    ajouter(maitre, "Acheter du pain", "25/12/2030", "windows-saisie.png");
    photographier("windows-fenetre-principale.png");
    const std::string attendu = contenu + octets_de(nouveau("Acheter du pain", 2030, 12, 25));
    enregistrer(maitre, liste, attendu.size());
    EXPECT_EQ(lire_octets(liste), attendu);

    // Fichier > Générer Autorun: 27 bytes naming quorvane.exe.
    menu_fichier(maitre, 1);
    const std::string message = attendre_fenetre("Information", 30s);
    ASSERT_FALSE(message.empty()) << "no autorun message";
    photographier("windows-autorun.png");
    EXPECT_EQ(lire_octets(programme_dir_ / "autorun.inf"), "[autorun]\ropen=quorvane.exe");
    taper(message, "Return");
    ASSERT_TRUE(attendre_absence("Information"));

    // Saved: quitting by Fichier > Quitter asks nothing.
    menu_fichier(maitre, 2);
    EXPECT_TRUE(attendre_fin());
}

// A list written by the Linux program, loaded and saved by the Windows
// program, then by the Linux program again: every byte kept each way.
TEST_F(ProgrammeWindows, ListeDeLinuxVersWindowsEtRetour) {
    const fs::path liste = programme_dir_ / "liste.dat";
    ecrire_octets(liste, octets_de(tache("Caf\xE9 du matin", 36892, 0, 45000, '\x7F')));
    fs::copy_file(PROGRAMME_LINUX, programme_dir_ / "quorvane");

    lancer({(programme_dir_ / "quorvane").string()}, "quorvane-linux-1.txt");
    std::string maitre = passer_le_demarrage(false);
    ASSERT_FALSE(maitre.empty()) << "Linux program";
    std::string attendu = lire_octets(liste) + octets_de(nouveau("Ecrit sous Linux", 2031, 1, 15));
    ajouter(maitre, "Ecrit sous Linux", "15/01/2031");
    enregistrer(maitre, liste, attendu.size());
    ASSERT_EQ(lire_octets(liste), attendu);
    menu_fichier(maitre, 2);
    ASSERT_TRUE(attendre_fin());
    ASSERT_TRUE(attendre_absence("Quorvane"));

    demarrer_windows();
    maitre = passer_le_demarrage(false);
    ASSERT_FALSE(maitre.empty()) << "Windows program";
    attendu += octets_de(nouveau("Ecrit sous Windows", 2032, 2, 29));
    ajouter(maitre, "Ecrit sous Windows", "29/02/2032");
    enregistrer(maitre, liste, attendu.size());
    ASSERT_EQ(lire_octets(liste), attendu);
    menu_fichier(maitre, 2);
    ASSERT_TRUE(attendre_fin());
    ASSERT_TRUE(attendre_absence("Quorvane"));

    lancer({(programme_dir_ / "quorvane").string()}, "quorvane-linux-2.txt");
    maitre = passer_le_demarrage(false);
    ASSERT_FALSE(maitre.empty()) << "Linux program, again";
    attendu += octets_de(nouveau("Relu sous Linux", 2033, 3, 1));
    ajouter(maitre, "Relu sous Linux", "01/03/2033");
    enregistrer(maitre, liste, attendu.size());
    EXPECT_EQ(lire_octets(liste), attendu);
    menu_fichier(maitre, 2);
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
    // with -1, any message within 2 s (none is expected).
    const auto message_fusion = [](pid_t pid, const std::string& photo) {
        const std::string message = attendre_fenetre("Information", pid > 0 ? 20s : 2s, pid);
        if (message.empty()) return false;
        photographier(photo);
        taper(message, "Return");
        EXPECT_TRUE(attendre_absence("Information"));
        return true;
    };

    demarrer_windows("quorvane-wine-a.txt");
    premier_ = std::exchange(programme_, -1);
    const std::string a = passer_le_demarrage(false, premier_);
    ASSERT_FALSE(a.empty()) << "first copy";
    demarrer_windows("quorvane-wine-b.txt");
    const std::string b = passer_le_demarrage(false, programme_);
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
    ajouter(a, "De A", "25/12/2030");
    activer(b);
    ajouter(b, "De B", "25/12/2030");
    photographier("deux-ajouts.png");
    std::string attendu = commun + retire + memo("De A");
    activer(a);
    enregistrer(a, liste, attendu.size(), "Tab Tab space");
    ASSERT_EQ(lire_octets(liste), attendu);
    EXPECT_FALSE(message_fusion(-1, {})) << "A had nothing to merge";
    attendu += memo("De B");
    activer(b);
    enregistrer(b, liste, attendu.size(), "Tab Tab space");
    EXPECT_TRUE(message_fusion(programme_, "deux-fusion.png")) << "B merged without a word";
    ASSERT_EQ(lire_octets(liste), attendu);

    // B adds (so it keeps "A retirer" on screen) while A, which followed the
    // file meanwhile, removes "A retirer": the second row, then "Supprimer"
    // past "Ajouter"; the focus goes on to the details, "Enregistrer" is
    // just before them. A's save merges nothing, B's keeps the removal.
    activer(b);
    ajouter(b, "Encore de B", "25/12/2030");
    activer(a);
    taper(a, "Home Down Tab Tab space");
    std::this_thread::sleep_for(300ms);
    photographier("deux-suppression.png");
    attendu = commun + memo("De A") + memo("De B");
    enregistrer(a, liste, attendu.size(), "shift+Tab space");
    ASSERT_EQ(lire_octets(liste), attendu);
    EXPECT_FALSE(message_fusion(-1, {})) << "A did not follow B's save";
    attendu += memo("Encore de B");
    activer(b);
    enregistrer(b, liste, attendu.size(), "Tab Tab space");
    EXPECT_TRUE(message_fusion(programme_, "deux-fusion-suppression.png"))
        << "B merged without a word";
    ASSERT_EQ(lire_octets(liste), attendu);

    // A saves again; B, with nothing unsaved, follows: its own save then
    // merges nothing and says nothing.
    activer(a);
    ajouter(a, "Dernier de A", "25/12/2030");
    attendu += memo("Dernier de A");
    activer(a);
    enregistrer(a, liste, attendu.size(), "Tab Tab space");
    ASSERT_EQ(lire_octets(liste), attendu);
    EXPECT_FALSE(message_fusion(-1, {})) << "A did not follow B's save";
    std::this_thread::sleep_for(2500ms);
    photographier("deux-suivi.png");
    activer(b);
    ajouter(b, "Dernier de B", "25/12/2030");
    attendu += memo("Dernier de B");
    activer(b);
    enregistrer(b, liste, attendu.size(), "Tab Tab space");
    EXPECT_FALSE(message_fusion(-1, {})) << "B did not follow A's save";
    photographier("deux-fin.png");

    // Both saved: they quit without a question, and leave no lock nor
    // temporary file behind; the list holds every memo kept.
    menu_fichier(a, 2);
    menu_fichier(b, 2);
    EXPECT_TRUE(attendre_fin(premier_, 20s));
    EXPECT_TRUE(attendre_fin());
    std::vector<std::string> fichiers;
    for (const auto& f : fs::directory_iterator(programme_dir_.chemin())) {
        fichiers.push_back(f.path().filename().string());
    }
    std::sort(fichiers.begin(), fichiers.end());
    EXPECT_EQ(fichiers, (std::vector<std::string>{"liste.dat", "quorvane.exe"}));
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

    lancer({"env", "FAKETIME_DONT_FAKE_MONOTONIC=1", "faketime", "9990-06-15 12:00:00", "wine",
            (programme_dir_ / "quorvane.exe").string()},
           "quorvane-wine-9990.txt");
    const std::string maitre = passer_le_demarrage(true);
    ASSERT_FALSE(maitre.empty()) << "no main window, or no reminder of the memo due today";
    TTache t = nouveau("Loin", 9940, 1, 1);
    t.date_creation = jour;
    ajouter(maitre, "Loin", "1/1/40");
    const std::string attendu = contenu + octets_de(t);
    enregistrer(maitre, liste, attendu.size());
    EXPECT_EQ(lire_octets(liste), attendu);
    menu_fichier(maitre, 2);
    EXPECT_TRUE(attendre_fin());
}

}  // namespace
}  // namespace qv::test
