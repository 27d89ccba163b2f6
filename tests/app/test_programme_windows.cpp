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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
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

// The first visible window whose title is exactly `titre`, waited for.
std::string attendre_fenetre(const std::string& titre, std::chrono::seconds delai = 60s) {
    const auto fin = horloge::now() + delai;
    do {
        std::string id =
            sortie_de("xdotool search --onlyvisible --name '^" + titre + "$' 2>/dev/null");
        if (!id.empty()) return id.substr(0, id.find('\n'));
        std::this_thread::sleep_for(100ms);
    } while (horloge::now() < fin);
    return {};
}

bool attendre_absence(const std::string& titre, std::chrono::seconds delai = 10s) {
    const auto fin = horloge::now() + delai;
    do {
        if (attendre_fenetre(titre, 0s).empty()) return true;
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
        if (programme_ > 0) {
            ::kill(programme_, SIGKILL);
            ::waitpid(programme_, nullptr, 0);
            programme_ = -1;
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

    void demarrer_windows() {
        lancer({"wine", (programme_dir_ / "quorvane.exe").string()}, "quorvane-wine.txt");
    }

    bool attendre_fin(std::chrono::seconds delai = 20s) {
        const auto fin = horloge::now() + delai;
        while (horloge::now() < fin) {
            int statut = 0;
            if (::waitpid(programme_, &statut, WNOHANG) == programme_) {
                programme_ = -1;
                return WIFEXITED(statut) && WEXITSTATUS(statut) == 0;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Up to the main window, past the splash and the reminder if one comes.
    std::string passer_le_demarrage(bool rappel) {
        const std::string maitre = attendre_fenetre("Quorvane");
        if (maitre.empty()) return {};
        if (rappel) {
            const std::string message = attendre_fenetre("Information");
            if (message.empty()) return {};
            taper(message, "Return");
            if (!attendre_absence("Information")) return {};
        } else {
            attendre_absence("FRM_apropos");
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

    // "Enregistrer" is next after "Ajouter" that takes the focus.
    void enregistrer(const std::string& maitre, const fs::path& liste, std::size_t taille) {
        taper(maitre, "Tab space");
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
