// The real programs on an X display: an Xvfb of the test's own, a session
// bus, programs started with their environment and log, their windows
// found by title and process, keys, text, clicks and screenshots through
// xdotool and ImageMagick's import. POSIX only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

// What a shell command printed, trailing newlines and blanks removed.
std::string sortie_de(const std::string& commande);
// xdotool with these arguments, its errors left out.
void xdotool(const std::string& arguments);

// Xvfb on a free display, set as DISPLAY while it lives.
class ServeurX {
  public:
    ServeurX() = default;
    ~ServeurX();
    ServeurX(const ServeurX&) = delete;
    ServeurX& operator=(const ServeurX&) = delete;

    // Starts it, its errors in `journal`, and waits until it takes
    // connections; "" or why not.
    std::string demarrer(const std::filesystem::path& journal,
                         std::chrono::seconds delai = std::chrono::seconds(60));
    const std::string& affichage() const { return affichage_; }

  private:
    pid_t pid_ = -1;
    int tube_ = -1;  // kept open: the server may write on it again
    std::string affichage_;
};

// A session bus of its own, where the accessibility bus starts on demand,
// and Qt programs that always speak to it: DBUS_SESSION_BUS_ADDRESS,
// XDG_RUNTIME_DIR and QT_LINUX_ACCESSIBILITY_ALWAYS_ON set while it lives.
class BusSession {
  public:
    BusSession() = default;
    ~BusSession();
    BusSession(const BusSession&) = delete;
    BusSession& operator=(const BusSession&) = delete;

    // `runtime` takes the accessibility bus's socket, away from a shared
    // home; "" or why not.
    std::string demarrer(const std::filesystem::path& runtime);

  private:
    pid_t pid_ = -1;
};

struct Lancement {
    std::vector<std::string> arguments;  // the first one looked up in PATH
    std::filesystem::path repertoire;    // its working directory
    std::vector<std::pair<std::string, std::string>> environnement;  // for it alone
    std::filesystem::path journal;   // its standard error, when given
    bool sortie_au_journal = false;  // its standard output there too
};

// A program started by the test, killed at the end if still running.
class Programme {
  public:
    Programme() = default;
    ~Programme() { tuer(); }
    Programme(const Programme&) = delete;
    Programme& operator=(const Programme&) = delete;

    void lancer(const Lancement& lancement);
    pid_t pid() const { return pid_; }
    // Its end waited for: true when it exited with status 0 within `delai`.
    bool attendre_fin(std::chrono::milliseconds delai);
    // SIGKILL, then reaped.
    void tuer();

  private:
    pid_t pid_ = -1;
};

// The process `racine` and every process below it: a wrapper such as
// faketime runs the program as its child.
std::vector<pid_t> arbre_de(pid_t racine);

// Whose windows a lookup takes: a process and those below it, or anybody's
// on the display (for what no window may show, whoever shows it). A
// program not running (pid -1) has none.
inline constexpr pid_t n_importe_qui = 0;

// The visible windows whose title matches `motif`, an extended regular
// expression as xdotool takes it ("" for every window).
std::vector<std::string> fenetres(const std::string& motif, pid_t pid = n_importe_qui);
// The first visible window titled exactly `titre`, waited for until
// `delai`; "" when none came. A wait ends as soon as its window is there.
std::string attendre_fenetre(const std::string& titre, pid_t pid, std::chrono::milliseconds delai);
// Until no visible window matches `motif`; false when one still does.
bool attendre_absence_motif(const std::string& motif, pid_t pid, std::chrono::milliseconds delai);
// Until no visible window is titled exactly `titre`.
bool attendre_absence(const std::string& titre, pid_t pid, std::chrono::milliseconds delai);
// Until `pid` shows a visible window it did not show in `avant` (a menu
// that opened, say); false when none came.
bool attendre_nouvelle_fenetre(pid_t pid, const std::vector<std::string>& avant,
                               std::chrono::milliseconds delai);

// A menu of the menu bar opened with a click at (x, y) of `fenetre`, and
// seen open: a new window of `pid`. False when none came.
bool ouvrir_menu(const std::string& fenetre, pid_t pid, int x, int y,
                 std::chrono::milliseconds delai);

// Without a window manager a window takes the keyboard's focus when told.
void focaliser(const std::string& fenetre);
// Keys (xdotool's names, separated by spaces) for `fenetre`, focused first.
void touches(const std::string& fenetre, const std::string& noms, int delai_ms);
// Text typed where the focus is; no single quote in it.
void taper_texte(const std::string& texte, int delai_ms);
void cliquer(const std::string& fenetre, int x, int y);

// The whole screen, or one window, as a PNG file.
void photographier_ecran(const std::filesystem::path& fichier);
void photographier_fenetre(const std::string& fenetre, const std::filesystem::path& fichier);

}  // namespace qv::test
