// The real program under Xvfb: started from a temporary program directory,
// driven with xdotool, photographed with ImageMagick's import.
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

// The first visible window whose title is exactly `titre`, waited for.
std::string attendre_fenetre(const std::string& titre, std::chrono::seconds delai = 20s) {
    const auto fin = horloge::now() + delai;
    while (horloge::now() < fin) {
        std::string id =
            sortie_de("xdotool search --onlyvisible --name '^" + titre + "$' 2>/dev/null");
        if (!id.empty()) return id.substr(0, id.find('\n'));
        std::this_thread::sleep_for(100ms);
    }
    return {};
}

void photographier(const std::string& nom) {
    fs::create_directories(ARTEFACTS);
    std::system(
        ("import -window root '" + std::string(ARTEFACTS) + "/" + nom + "' 2>/dev/null").c_str());
}

// One window alone, for the README: also kept in $QUORVANE_CAPTURES when set.
void photographier_fenetre(const std::string& fenetre, const std::string& nom) {
    const fs::path dossier = fs::path(ARTEFACTS) / "fenetres";
    fs::create_directories(dossier);
    const std::string fichier = (dossier / nom).string();
    std::system(("import -window " + fenetre + " '" + fichier + "' 2>/dev/null").c_str());
    if (const char* captures = std::getenv("QUORVANE_CAPTURES")) {
        fs::create_directories(captures);
        fs::copy_file(fichier, fs::path(captures) / nom, fs::copy_options::overwrite_existing);
    }
}

pid_t lancer(const std::vector<std::string>& arguments, const fs::path& repertoire,
             int fd_garde = -1) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        fs::current_path(repertoire);
        std::vector<char*> argv;
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (fd_garde >= 0) ::dup2(fd_garde, 2);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

bool attendre_fin(pid_t pid, std::chrono::seconds delai) {
    const auto fin = horloge::now() + delai;
    while (horloge::now() < fin) {
        int statut = 0;
        if (::waitpid(pid, &statut, WNOHANG) == pid)
            return WIFEXITED(statut) && WEXITSTATUS(statut) == 0;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

class ProgrammeReel : public ::testing::Test {
  protected:
    void SetUp() override {
        // Xvfb picks a free display and writes its number on the pipe.
        int tube[2];
        ASSERT_EQ(::pipe(tube), 0);
        xvfb_ = ::fork();
        if (xvfb_ == 0) {
            ::close(tube[0]);
            fs::create_directories(ARTEFACTS);
            std::freopen((std::string(ARTEFACTS) + "/xvfb-stderr.txt").c_str(), "w", stderr);
            const std::string fd = std::to_string(tube[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                     "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(tube[1]);
        char tampon[16] = {};
        const ssize_t n = ::read(tube[0], tampon, sizeof tampon - 1);
        tube_xvfb_ = tube[0];  // kept open: the server may write again
        ASSERT_GT(n, 0) << "Xvfb did not start";
        std::string affichage = ":" + std::string(tampon, static_cast<std::size_t>(n));
        affichage.erase(affichage.find_last_not_of("\n ") + 1);
        ::setenv("DISPLAY", affichage.c_str(), 1);
        // Wait until the server takes connections.
        const auto fin = horloge::now() + 20s;
        while (std::system("xdotool getdisplaygeometry >/dev/null 2>&1") != 0) {
            ASSERT_LT(horloge::now(), fin) << "Xvfb on " << affichage << " takes no connection";
            std::this_thread::sleep_for(100ms);
        }
        fs::copy_file(PROGRAMME, programme_dir_ / "quorvane");
    }

    void TearDown() override {
        if (programme_ > 0) {
            ::kill(programme_, SIGKILL);
            ::waitpid(programme_, nullptr, 0);
        }
        if (bus_ > 0) {
            // The accessibility bus it started ends with it.
            ::kill(bus_, SIGTERM);
            ::waitpid(bus_, nullptr, 0);
            for (const char* v : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR",
                                  "QT_LINUX_ACCESSIBILITY_ALWAYS_ON"}) {
                ::unsetenv(v);
            }
        }
        if (xvfb_ > 0) {
            ::kill(xvfb_, SIGTERM);
            ::waitpid(xvfb_, nullptr, 0);
        }
        if (tube_xvfb_ >= 0) ::close(tube_xvfb_);
    }

    void demarrer() {
        ::setenv("LC_ALL", "fr_FR.UTF-8", 1);  // French dates, as the test types them
        fs::create_directories(ARTEFACTS);
        const std::string journal = std::string(ARTEFACTS) + "/quorvane-stderr.txt";
        const int fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        programme_ = lancer({(programme_dir_ / "quorvane").string()}, ailleurs_.chemin(), fd);
        ::close(fd);
    }

    // A session bus of its own, where the accessibility bus is started on
    // demand, and a program that always speaks to it.
    void demarrer_bus() {
        int tube[2];
        ASSERT_EQ(::pipe(tube), 0);
        bus_ = ::fork();
        if (bus_ == 0) {
            ::close(tube[0]);
            const std::string fd = "--print-address=" + std::to_string(tube[1]);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", fd.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(tube[1]);
        std::string adresse;
        char c;
        while (::read(tube[0], &c, 1) == 1 && c != '\n') adresse += c;
        ::close(tube[0]);
        ASSERT_FALSE(adresse.empty()) << "dbus-daemon did not start";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", adresse.c_str(), 1);
        // The accessibility bus's socket goes here, not in a shared home.
        ::setenv("XDG_RUNTIME_DIR", runtime_.chemin().c_str(), 1);
        ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    }

    // What a screen reader sees of the program, one line per object.
    std::string arbre_accessible() {
        return sortie_de(std::string("/usr/bin/python3 '") + ARBRE + "' Quorvane 20");
    }

    // Keys for a window; without a window manager it takes the focus first.
    void taper(const std::string& fenetre, const std::string& touches) {
        std::system(("xdotool windowfocus --sync " + fenetre + " 2>/dev/null").c_str());
        std::system(("xdotool key --delay 50 " + touches).c_str());
    }

    // Quits through the menu Fichier > Quitter, with the keyboard.
    void quitter_par_le_menu(const std::string& fenetre) {
        std::system(("xdotool mousemove --window " + fenetre + " 20 8 click 1").c_str());
        std::this_thread::sleep_for(300ms);
        std::system("xdotool key Down Down Return");
    }

    RepertoireTemp programme_dir_;
    RepertoireTemp ailleurs_;  // the working directory: not where the list lives
    pid_t xvfb_ = -1;
    int tube_xvfb_ = -1;
    pid_t programme_ = -1;
    pid_t bus_ = -1;
    RepertoireTemp runtime_;
};

TEST_F(ProgrammeReel, SplashFenetrePrincipaleRappelsPuisFin) {
    const double aujourdhui = qv::aujourd_hui();
    const std::string contenu = octets_de(tache("Renouveler le passeport", aujourdhui - 3, 1)) +
                                octets_de(tache("Rendre les livres", aujourdhui + 1, 1)) +
                                octets_de(tache("Sans date", 36892, 0));
    ecrire_octets(programme_dir_ / "liste.dat", contenu);
    const auto debut = horloge::now();
    demarrer();
    const std::string apropos = attendre_fenetre("FRM_apropos");
    ASSERT_FALSE(apropos.empty());
    const std::string maitre = attendre_fenetre("Quorvane");
    ASSERT_FALSE(maitre.empty());
    std::this_thread::sleep_for(300ms);
    photographier("demarrage-splash.png");

    const std::string rappel = attendre_fenetre("Information");
    ASSERT_FALSE(rappel.empty());
    const auto apres = horloge::now() - debut;
    EXPECT_GE(apres, 2500ms);
    EXPECT_LE(apres, 15s);
    EXPECT_TRUE(attendre_fenetre("FRM_apropos", 0s).empty());
    photographier("demarrage-rappels.png");
    photographier_fenetre(rappel, "rappel.png");

    taper(rappel, "Return");
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(attendre_fenetre("Information", 0s).empty());

    // Two memos added with the keyboard: Tab to "Ajouter" and Enter; the
    // description is typed at once, Enter on "Valider" validates. The second
    // time the dialog must open on its description again.
    struct Memo {
        std::string libelle, date;
        int annee, mois, jour;
    };
    const std::vector<Memo> memos = {{"Acheter du pain", "25/12/2030", 2030, 12, 25},
                                     {"Appeler le garage", "02/01/2031", 2031, 1, 2}};
    for (std::size_t i = 0; i < memos.size(); ++i) {
        taper(maitre, i == 0 ? "Tab Return" : "Return");
        const std::string saisie = attendre_fenetre("Saisie");
        ASSERT_FALSE(saisie.empty()) << i;
        std::system(("xdotool windowfocus --sync " + saisie + " 2>/dev/null").c_str());
        std::system(("xdotool type --delay 20 '" + memos[i].libelle + "'").c_str());
        std::system("xdotool key --delay 50 Tab");
        std::system(("xdotool type --delay 20 '" + memos[i].date + "'").c_str());
        std::this_thread::sleep_for(200ms);
        if (i == 0) {
            photographier("saisie.png");
            photographier_fenetre(saisie, "saisie.png");
        }
        taper(saisie, "Tab Tab Return");
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(attendre_fenetre("Saisie", 0s).empty()) << i;
    }
    photographier("fenetre-principale.png");

    // "Enregistrer" is next after "Ajouter" that can take the focus.
    taper(maitre, "Tab Return");
    std::this_thread::sleep_for(500ms);
    std::string attendu = contenu;
    for (const Memo& m : memos) {
        TTache nouveau;
        std::memset(&nouveau, 0, sizeof nouveau);
        nouveau.stocker_libelle(m.libelle);
        nouveau.date_creation = aujourdhui;
        nouveau.date_expiration = *depuis_civile(m.annee, m.mois, m.jour);
        nouveau.verifier_date = 1;
        attendu += octets_de(nouveau);
    }
    EXPECT_EQ(lire_octets(programme_dir_ / "liste.dat"), attendu);

    // A memo chosen with the mouse shows its details.
    // The first row lies below the menu bar and the 121-pixel panel.
    std::system(("xdotool mousemove --window " + maitre + " 40 147 click 1").c_str());
    std::this_thread::sleep_for(300ms);
    photographier_fenetre(maitre, "fenetre-principale.png");

    // Aide > A propos: the About window with its OK button, which closes it.
    std::system(("xdotool mousemove --window " + maitre + " 67 8 click 1").c_str());
    std::this_thread::sleep_for(300ms);
    std::system("xdotool key Down Return");
    const std::string apropos_modal = attendre_fenetre("FRM_apropos");
    ASSERT_FALSE(apropos_modal.empty());
    std::this_thread::sleep_for(300ms);
    photographier_fenetre(apropos_modal, "apropos.png");
    taper(apropos_modal, "space");
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(attendre_fenetre("FRM_apropos", 0s).empty());

    // Saved: quitting asks nothing.
    quitter_par_le_menu(maitre);
    EXPECT_TRUE(attendre_fin(programme_, 10s));
    programme_ = -1;
}

// Through the real accessibility bus (AT-SPI over D-Bus), as a screen
// reader reads it: every memo, every control by name, the reminder as an
// alert, the row the user chose.
TEST_F(ProgrammeReel, LecteurDEcranParLeBusDAccessibilite) {
    const double aujourdhui = qv::aujourd_hui();
    ecrire_octets(programme_dir_ / "liste.dat",
                  octets_de(tache("Renouveler le passeport", aujourdhui - 3, 1)) +
                      octets_de(tache("Rendre les livres", aujourdhui + 30, 1)) +
                      octets_de(tache("Sans date", 36892, 0)));
    demarrer_bus();
    demarrer();
    const std::string maitre = attendre_fenetre("Quorvane");
    ASSERT_FALSE(maitre.empty());
    const std::string rappel = attendre_fenetre("Information");
    ASSERT_FALSE(rappel.empty());

    std::string arbre = arbre_accessible();
    fs::create_directories(ARTEFACTS);
    ecrire_octets(fs::path(ARTEFACTS) / "arbre-accessible.txt", arbre);
    for (const char* attendu :
         {"|alert|Information|", "|label|Renouveler le passeport a expir", "|frame|Quorvane|",
          "|list|Tâches|3|", "|list item|Renouveler le passeport|0|",
          "|list item|Rendre les livres|0|", "|list item|Sans date|0|", "|text|Détail|0|read-only",
          "|text|Date de création|0|read-only", "|text|Date d'expiration|0|read-only",
          "|push button|Ajouter|", "|push button|Modifier|", "|push button|Supprimer|",
          "|push button|Enregistrer|"}) {
        EXPECT_NE(arbre.find(attendu), std::string::npos) << attendu << " not in\n" << arbre;
    }

    // The second memo chosen with the keyboard: the list says which.
    taper(rappel, "Return");
    std::this_thread::sleep_for(500ms);
    taper(maitre, "Down Down");
    std::this_thread::sleep_for(500ms);
    arbre = arbre_accessible();
    ecrire_octets(fs::path(ARTEFACTS) / "arbre-accessible-choix.txt", arbre);
    EXPECT_NE(arbre.find("|list item|Rendre les livres|0|focused,selected"), std::string::npos)
        << arbre;
    EXPECT_NE(arbre.find("|list item|Renouveler le passeport|0|showing"), std::string::npos)
        << arbre;
    EXPECT_EQ(arbre.find("|alert|"), std::string::npos) << arbre;
}

}  // namespace
}  // namespace qv::test
