/*
 * Drives real programs on an X display by forking children and running xdotool through the shell.
 * The X server and the session bus publish their addresses in this process's environment, so start
 * them before the programs that must inherit them. A window search turns xdotool's output into a
 * list of window ids, and focus, clicks, keys and screenshots take such an id back as text. The
 * waits that take a delay share one polling helper and report a timeout by their return value.
 */
#include "programme_reel.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <system_error>
#include <thread>

namespace qv::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using horloge = std::chrono::steady_clock;

namespace {

constexpr auto pas = 50ms;

// `condition` looked at until it holds or `delai` is over; looked at once
// more at the end, so that a slow look does not cost the last chance.
template <typename Condition>
bool attendre_que(Condition condition, std::chrono::milliseconds delai) {
    // A steady clock, so that a change of the system time neither shortens nor stretches the wait.
    // With a delay of 0 the condition is still looked at once.
    const auto fin = horloge::now() + delai;
    for (;;) {
        if (condition()) return true;
        if (horloge::now() >= fin) return false;
        std::this_thread::sleep_for(pas);
    }
}

// Inside single quotes the shell expands nothing, so `$`, `*` and blanks reach the command as they
// are; the text itself must hold no single quote.
std::string entre_guillemets(const std::string& texte) { return "'" + texte + "'"; }

// A file of /proc, "" when its process has gone meanwhile (a stream would
// raise then).
std::string lire_proc(const fs::path& chemin) {
    std::string texte;
    const int fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return texte;
    char tampon[512];
    // Stops at the end of the file (0) or on an error (-1), keeping what was read so far.
    for (ssize_t n; (n = ::read(fd, tampon, sizeof tampon)) > 0;) {
        texte.append(tampon, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return texte;
}

}  // namespace

std::string sortie_de(const std::string& commande) {
    std::string sortie;
    // A command that cannot start gives "", the same as one that prints nothing.
    if (FILE* f = ::popen(commande.c_str(), "r")) {
        char tampon[512];
        while (std::fgets(tampon, sizeof tampon, f)) sortie += tampon;
        ::pclose(f);
    }
    while (!sortie.empty() && (sortie.back() == '\n' || sortie.back() == ' ')) sortie.pop_back();
    return sortie;
}

void xdotool(const std::string& arguments) {
    std::system(("xdotool " + arguments + " 2>/dev/null").c_str());
}

ServeurX::~ServeurX() {
    // Without this test, kill(-1) would signal every process the user may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        ::unsetenv("DISPLAY");
    }
    // Apart from the process, because the pipe is already kept when fork fails.
    if (tube_ >= 0) ::close(tube_);
}

std::string ServeurX::demarrer(const fs::path& journal, std::chrono::seconds delai) {
    // Xvfb picks a free display and writes its number on the pipe.
    int tube[2];
    if (::pipe(tube) != 0) return "pipe";
    fs::create_directories(journal.parent_path());
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(tube[0]);
        std::freopen(journal.c_str(), "w", stderr);
        // The write end stays open across exec, so its number is all Xvfb needs.
        const std::string fd = std::to_string(tube[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                 "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(tube[1]);
    tube_ = tube[0];
    if (pid_ < 0) return "fork";
    char tampon[16] = {};
    // Blocks until the number comes. The parent has closed its own write end, so a child that dies
    // first gives 0 here instead of an endless wait.
    const ssize_t n = ::read(tube_, tampon, sizeof tampon - 1);
    if (n <= 0) return "Xvfb did not start (" + journal.string() + ")";
    affichage_ = ":" + std::string(tampon, static_cast<std::size_t>(n));
    // "99\n" became ":99\n"; cutting after the last useful character leaves ":99".
    affichage_.erase(affichage_.find_last_not_of("\n ") + 1);
    ::setenv("DISPLAY", affichage_.c_str(), 1);
    // DISPLAY must be set by now, as the xdotool run here inherits it.
    if (!attendre_que([] { return std::system("xdotool getdisplaygeometry >/dev/null 2>&1") == 0; },
                      delai)) {
        return "Xvfb on " + affichage_ + " takes no connection";
    }
    return {};
}

BusSession::~BusSession() {
    if (pid_ <= 0) return;
    // The accessibility bus it started ends with it.
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    // Removed, not put back to the values they had before demarrer().
    for (const char* v :
         {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON"}) {
        ::unsetenv(v);
    }
}

std::string BusSession::demarrer(const fs::path& runtime) {
    int tube[2];
    if (::pipe(tube) != 0) return "pipe";
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(tube[0]);
        const std::string fd = "--print-address=" + std::to_string(tube[1]);
        ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", fd.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(tube[1]);
    std::string adresse;
    // Read byte by byte up to the newline, since the daemon keeps running and the pipe may not
    // end.
    char c;
    while (pid_ > 0 && ::read(tube[0], &c, 1) == 1 && c != '\n') adresse += c;
    ::close(tube[0]);
    // A failed fork, a failed exec and a daemon that ends before writing all arrive here with
    // nothing read.
    if (adresse.empty()) return "dbus-daemon did not start";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", adresse.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    return {};
}

// One object owns at most one child, so the previous one is killed first. Nothing is reported
// here: a child that cannot enter its directory exits with 126, one that cannot be executed with
// 127, and attendre_fin() then returns false.
void Programme::lancer(const Lancement& lancement) {
    tuer();
    int fd = -1;
    if (!lancement.journal.empty()) {
        fs::create_directories(lancement.journal.parent_path());
        // Opened before the child changes directory, so a relative path counts from the test's
        // own. This descriptor closes at exec, while the copies made by dup2 stay open.
        fd = ::open(lancement.journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        if (!lancement.repertoire.empty() && ::chdir(lancement.repertoire.c_str()) != 0) {
            ::_exit(126);
        }
        // Set before execvp, so a PATH given here also decides where the program is found.
        for (const auto& [nom, valeur] : lancement.environnement) {
            ::setenv(nom.c_str(), valeur.c_str(), 1);
        }
        if (fd >= 0) {
            ::dup2(fd, 2);
            if (lancement.sortie_au_journal) ::dup2(fd, 1);
        }
        // The pointers lead into the strings of `lancement`, which the child keeps in its own
        // memory until exec. The list must end with a null pointer.
        std::vector<char*> argv;
        for (const auto& a : lancement.arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (fd >= 0) ::close(fd);
}

bool Programme::attendre_fin(std::chrono::milliseconds delai) {
    if (pid_ <= 0) return false;
    int statut = 0;
    // With WNOHANG, waitpid gives 0 while the child runs, then its pid once, reaping it.
    const bool fini =
        attendre_que([&] { return ::waitpid(pid_, &statut, WNOHANG) == pid_; }, delai);
    // After a timeout the child still runs and still belongs to this object, so it can be waited
    // for again or killed.
    if (!fini) return false;
    // Once reaped, the number may go to another process, which tuer() must not hit.
    pid_ = -1;
    return WIFEXITED(statut) && WEXITSTATUS(statut) == 0;
}

void Programme::tuer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::vector<pid_t> arbre_de(pid_t racine) {
    std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, its parent)
    // If /proc cannot be opened, the loop runs over nothing and the result is `racine` alone.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string nom = e.path().filename().string();
        if (nom.empty() || nom.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = lire_proc(e.path() / "stat");
        // After the name, which may hold anything: the state, then the parent.
        const std::size_t fin_nom = stat.rfind(')');
        // In "12 (a) S 7" the last ")" is at 5, so the parent starts at 9. An empty text, from a
        // process already gone, is skipped.
        if (fin_nom == std::string::npos || fin_nom + 4 >= stat.size()) continue;
        const auto parent = static_cast<pid_t>(std::atol(stat.c_str() + fin_nom + 4));
        parents.emplace_back(static_cast<pid_t>(std::atol(nom.c_str())), parent);
    }
    std::vector<pid_t> arbre{racine};
    // The list grows while it is walked, hence an index rather than an iterator. From 10, with 11
    // under 10 and 12 under 11, it becomes 10, 11, 12.
    for (std::size_t i = 0; i < arbre.size(); ++i) {
        for (const auto& [pid, parent] : parents) {
            if (parent == arbre[i]) arbre.push_back(pid);
        }
    }
    return arbre;
}

std::vector<std::string> fenetres(const std::string& motif, pid_t pid) {
    std::vector<std::string> commandes;
    // For a program that has ended, a wait for absence thus succeeds at once.
    if (pid < 0) return {};
    if (pid == n_importe_qui) {
        commandes.push_back("xdotool search --onlyvisible --name " + entre_guillemets(motif) +
                            " 2>/dev/null");
    } else {
        for (const pid_t p : arbre_de(pid)) {
            // --all asks for the pid and the name together; by default xdotool accepts a window
            // that meets either.
            commandes.push_back("xdotool search --all --onlyvisible --pid " + std::to_string(p) +
                                " --name " + entre_guillemets(motif) + " 2>/dev/null");
        }
    }
    std::vector<std::string> ids;
    for (const std::string& c : commandes) {
        std::istringstream sortie(sortie_de(c));
        for (std::string id; std::getline(sortie, id);) {
            if (!id.empty()) ids.push_back(id);
        }
    }
    return ids;
}

std::string attendre_fenetre(const std::string& titre, pid_t pid, std::chrono::milliseconds delai) {
    std::string trouvee;
    attendre_que(
        [&] {
            const auto ids = fenetres("^" + titre + "$", pid);
            // Ids come in the order of arbre_de(), so a window of `pid` itself goes before its
            // children's.
            if (!ids.empty()) trouvee = ids.front();
            return !ids.empty();
        },
        delai);
    return trouvee;
}

bool attendre_absence_motif(const std::string& motif, pid_t pid, std::chrono::milliseconds delai) {
    return attendre_que([&] { return fenetres(motif, pid).empty(); }, delai);
}

bool attendre_absence(const std::string& titre, pid_t pid, std::chrono::milliseconds delai) {
    return attendre_absence_motif("^" + titre + "$", pid, delai);
}

bool attendre_nouvelle_fenetre(pid_t pid, const std::vector<std::string>& avant,
                               std::chrono::milliseconds delai) {
    return attendre_que(
        [&] {
            const auto ids = fenetres("", pid);
            // Compares ids, not counts: a window that opens while another closes is still noticed.
            return std::any_of(ids.begin(), ids.end(), [&](const std::string& id) {
                return std::find(avant.begin(), avant.end(), id) == avant.end();
            });
        },
        delai);
}

bool ouvrir_menu(const std::string& fenetre, pid_t pid, int x, int y,
                 std::chrono::milliseconds delai) {
    focaliser(fenetre);
    // Taken before the click; afterwards, a quick menu could already be in the list and never
    // count as new.
    const auto avant = fenetres("", pid);
    cliquer(fenetre, x, y);
    return attendre_nouvelle_fenetre(pid, avant, delai);
}

// --sync returns only once the window has the focus, so keys sent next do not go elsewhere.
void focaliser(const std::string& fenetre) { xdotool("windowfocus --sync " + fenetre); }

void touches(const std::string& fenetre, const std::string& noms, int delai_ms) {
    focaliser(fenetre);
    // `noms` is left unquoted so that the shell splits it into one argument per key.
    std::system(("xdotool key --delay " + std::to_string(delai_ms) + " " + noms).c_str());
}

void taper_texte(const std::string& texte, int delai_ms) {
    std::system(("xdotool type --delay " + std::to_string(delai_ms) + " " + entre_guillemets(texte))
                    .c_str());
}

void cliquer(const std::string& fenetre, int x, int y) {
    // The move and the click go in one xdotool run, with coordinates counted from the window's
    // corner.
    xdotool("mousemove --window " + fenetre + " " + std::to_string(x) + " " + std::to_string(y) +
            " click 1");
}

// import takes "root" as the name of the whole screen.
void photographier_ecran(const fs::path& fichier) { photographier_fenetre("root", fichier); }

void photographier_fenetre(const std::string& fenetre, const fs::path& fichier) {
    fs::create_directories(fichier.parent_path());
    // Errors are dropped, so a failed capture shows only by its absent file.
    std::system(
        ("import -window " + fenetre + " " + entre_guillemets(fichier.string()) + " 2>/dev/null")
            .c_str());
}

}  // namespace qv::test
