// What the benchmarks of the real program share: an Xvfb of their own with
// no window manager, the program copied into a folder of its own and
// started there, its windows found by title through xcb, keys typed with
// xdotool, and what the system counts of a process: processor time, bytes
// read, context switches of each thread.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mesures.h"
#include "tache.h"

namespace qv::banc {

// Milliseconds on the steady clock since the first call: one time line for
// every thread of the benchmark.
inline double instant_ms() {
    static const auto origine = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - origine)
        .count();
}

inline void dormir_ms(double ms) {
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
}

// What this benchmark started and has not stopped: ended with it when a
// signal ends it (Ctrl-C, a time limit).
inline volatile sig_atomic_t lances[8] = {};

inline void retenir(pid_t pid) {
    for (auto& e : lances) {
        if (e == 0) {
            e = pid;
            return;
        }
    }
}

inline void oublier(pid_t pid) {
    for (auto& e : lances) {
        if (e == pid) e = 0;
    }
}

inline void terminer_enfants(int signal) {
    for (auto& e : lances) {
        if (e > 0) ::kill(e, SIGKILL);
    }
    ::_exit(128 + signal);
}

inline void arreter_enfants_avec_le_banc() {
    for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, terminer_enfants);
}

// Sends TERM, then KILL after 3 s; reaps it.
inline void arreter_processus(pid_t pid) {
    if (pid <= 0) return;
    oublier(pid);
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 60; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        dormir_ms(50);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Starts `arguments` in `repertoire`, its output and errors to `journal`.
inline pid_t lancer_processus(const std::vector<std::string>& arguments,
                              const std::filesystem::path& repertoire,
                              const std::filesystem::path& journal) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(repertoire.c_str()) != 0) ::_exit(126);
        const int fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
            ::close(fd);
        }
        std::vector<char*> argv;
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    retenir(pid);
    return pid;
}

inline bool vivant(pid_t pid) { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }

// An X server of the benchmark's own on a free display, set as DISPLAY for
// everything started after it. No window manager: nothing else answers or
// sends anything to the windows.
class Xvfb {
  public:
    explicit Xvfb(const std::filesystem::path& journal) {
        int tube[2];
        if (::pipe(tube) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(tube[0]);
            const int fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) ::dup2(fd, STDERR_FILENO);
            const std::string numero = std::to_string(tube[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", numero.c_str(), "-screen", "0", "1280x1024x24",
                     "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        retenir(pid_);
        ::close(tube[1]);
        tube_ = tube[0];  // kept open: the server may write on it again
        char tampon[16] = {};
        const ssize_t n = ::read(tube_, tampon, sizeof tampon - 1);
        if (n <= 0) throw std::runtime_error("Xvfb did not start (is it installed?)");
        affichage_ = ":" + std::string(tampon, static_cast<std::size_t>(n));
        affichage_.erase(affichage_.find_last_not_of("\n ") + 1);
        ::setenv("DISPLAY", affichage_.c_str(), 1);
        for (int i = 0; i < 200; ++i) {
            xcb_connection_t* c = xcb_connect(affichage_.c_str(), nullptr);
            const bool pret = !xcb_connection_has_error(c);
            xcb_disconnect(c);
            if (pret) return;
            dormir_ms(50);
        }
        throw std::runtime_error("Xvfb on " + affichage_ + " takes no connection");
    }
    ~Xvfb() {
        arreter_processus(pid_);
        if (tube_ >= 0) ::close(tube_);
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    const std::string& affichage() const { return affichage_; }

  private:
    pid_t pid_ = -1;
    int tube_ = -1;
    std::string affichage_;
};

// The display's top-level windows as the server sees them: with no window
// manager, every window a program shows is a child of the root.
class Ecran {
  public:
    Ecran() : c_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(c_)) throw std::runtime_error("no X display");
        racine_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        nom_utf8_ = atome("_NET_WM_NAME");
        utf8_ = atome("UTF8_STRING");
    }
    ~Ecran() { xcb_disconnect(c_); }
    Ecran(const Ecran&) = delete;
    Ecran& operator=(const Ecran&) = delete;

    xcb_connection_t* connexion() const { return c_; }
    xcb_window_t racine() const { return racine_; }

    xcb_atom_t atome(const char* nom) {
        const auto demande =
            xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(nom)), nom);
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
            xcb_intern_atom_reply(c_, demande, nullptr), &std::free);
        return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    // Mapped top-level windows whose title is exactly `titre`, oldest first.
    std::vector<xcb_window_t> fenetres(const std::string& titre) {
        std::vector<xcb_window_t> trouvees;
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> arbre(
            xcb_query_tree_reply(c_, xcb_query_tree(c_, racine_), nullptr), &std::free);
        if (!arbre) return trouvees;
        const xcb_window_t* enfants = xcb_query_tree_children(arbre.get());
        const int n = xcb_query_tree_children_length(arbre.get());
        // All the questions first, then the answers: one round trip.
        std::vector<xcb_get_window_attributes_cookie_t> attributs;
        std::vector<xcb_get_property_cookie_t> noms, noms_anciens;
        for (int i = 0; i < n; ++i) {
            attributs.push_back(xcb_get_window_attributes(c_, enfants[i]));
            noms.push_back(xcb_get_property(c_, 0, enfants[i], nom_utf8_, utf8_, 0, 256));
            noms_anciens.push_back(
                xcb_get_property(c_, 0, enfants[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 256));
        }
        for (std::size_t i = 0; i < attributs.size(); ++i) {
            std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> a(
                xcb_get_window_attributes_reply(c_, attributs[i], nullptr), &std::free);
            const std::string nom = lire_texte(noms[i]);
            const std::string ancien = lire_texte(noms_anciens[i]);
            if (a && a->map_state == XCB_MAP_STATE_VIEWABLE &&
                (nom == titre || (nom.empty() && ancien == titre))) {
                trouvees.push_back(enfants[i]);
            }
        }
        return trouvees;
    }

    // Every mapped top-level window's title: what was on the screen when
    // something awaited did not come.
    std::vector<std::string> titres() {
        std::vector<std::string> t;
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> arbre(
            xcb_query_tree_reply(c_, xcb_query_tree(c_, racine_), nullptr), &std::free);
        if (!arbre) return t;
        const xcb_window_t* enfants = xcb_query_tree_children(arbre.get());
        for (int i = 0; i < xcb_query_tree_children_length(arbre.get()); ++i) {
            std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> a(
                xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, enfants[i]),
                                                nullptr),
                &std::free);
            if (!a || a->map_state != XCB_MAP_STATE_VIEWABLE) continue;
            t.push_back(lire_texte(xcb_get_property(c_, 0, enfants[i], nom_utf8_, utf8_, 0, 256)));
        }
        return t;
    }

    // The first window titled `titre`, waited for; 0 when none came.
    xcb_window_t attendre(const std::string& titre, double delai_ms, double pas_ms = 20) {
        const double fin = instant_ms() + delai_ms;
        do {
            const auto f = fenetres(titre);
            if (!f.empty()) return f.front();
            dormir_ms(pas_ms);
        } while (instant_ms() < fin);
        return 0;
    }

    // Whether `fenetre` is still mapped with its title, waited for until it
    // is not; false when it stays.
    bool attendre_fin(xcb_window_t fenetre, const std::string& titre, double delai_ms) {
        const double fin = instant_ms() + delai_ms;
        do {
            bool encore = false;
            for (xcb_window_t f : fenetres(titre)) encore = encore || f == fenetre;
            if (!encore) return true;
            dormir_ms(20);
        } while (instant_ms() < fin);
        return false;
    }

  private:
    std::string lire_texte(xcb_get_property_cookie_t demande) {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(
            xcb_get_property_reply(c_, demande, nullptr), &std::free);
        if (!r) return {};
        return {static_cast<const char*>(xcb_get_property_value(r.get())),
                static_cast<std::size_t>(xcb_get_property_value_length(r.get()))};
    }

    xcb_connection_t* c_;
    xcb_window_t racine_ = 0;
    xcb_atom_t nom_utf8_ = XCB_ATOM_NONE, utf8_ = XCB_ATOM_NONE;
};

// Keys as a person presses them: the window takes the X focus first (there
// is no window manager to give it), then xdotool types through XTEST.
inline void touches(xcb_window_t fenetre, const std::string& quoi) {
    // Bounded: --sync would wait for ever on a window that went meanwhile.
    const std::string commande = "timeout 10 xdotool windowfocus --sync " +
                                 std::to_string(fenetre) +
                                 " >/dev/null 2>&1; xdotool key --delay 30 " + quoi;
    if (std::system(commande.c_str()) != 0)
        std::fprintf(stderr, "xdotool failed: %s\n", quoi.c_str());
}

inline void taper_texte(xcb_window_t fenetre, const std::string& texte) {
    const std::string commande = "timeout 10 xdotool windowfocus --sync " +
                                 std::to_string(fenetre) +
                                 " >/dev/null 2>&1; xdotool type --delay 20 '" + texte + "'";
    if (std::system(commande.c_str()) != 0)
        std::fprintf(stderr, "xdotool failed: %s\n", texte.c_str());
}

// Processor time of all the threads of a process, from the system's clock
// of that process (nanoseconds, not the 10 ms ticks of /proc/PID/stat).
inline double cpu_processus_ms(pid_t pid) {
    clockid_t id{};
    if (::clock_getcpuclockid(pid, &id) != 0) return 0;
    timespec t{};
    if (::clock_gettime(id, &t) != 0) return 0;
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Waits until the process's processor time stood still (under 5 ms) for a
// whole second, at most `max_ms`.
inline bool attendre_calme(pid_t pid, double max_ms) {
    const double fin = instant_ms() + max_ms;
    double avant = cpu_processus_ms(pid);
    while (instant_ms() < fin) {
        dormir_ms(1000);
        const double maintenant = cpu_processus_ms(pid);
        if (maintenant - avant < 5) return true;
        avant = maintenant;
    }
    return false;
}

// Bytes the process got through read() and its kin, cached or not.
inline long long octets_lus(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/io");
    std::string cle;
    long long valeur = 0;
    while (f >> cle >> valeur) {
        if (cle == "rchar:") return valeur;
    }
    return 0;
}

// One thread's context switches: each voluntary one is a sleep that ended
// in a wake-up; involuntary ones are the system taking the processor back.
struct Commutations {
    std::string nom;
    long long volontaires = 0, involontaires = 0;
};

// Each thread of the process now, by thread id.
inline std::map<long, Commutations> commutations(pid_t pid) {
    std::map<long, Commutations> fils;
    const std::filesystem::path taches = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& t : std::filesystem::directory_iterator(taches, ec)) {
        Commutations c;
        std::ifstream etat(t.path() / "status");
        std::string ligne;
        while (std::getline(etat, ligne)) {
            if (ligne.starts_with("Name:")) c.nom = ligne.substr(ligne.find_first_not_of(" \t", 5));
            if (ligne.starts_with("voluntary_ctxt_switches:"))
                c.volontaires = std::atoll(ligne.c_str() + 24);
            if (ligne.starts_with("nonvoluntary_ctxt_switches:"))
                c.involontaires = std::atoll(ligne.c_str() + 27);
        }
        if (!c.nom.empty()) fils[std::atol(t.path().filename().c_str())] = c;
    }
    return fils;
}

// The folder beside this benchmark's executable.
inline std::filesystem::path repertoire_du_banc() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

// The program built beside the benchmarks.
inline std::filesystem::path programme_construit() {
    return repertoire_du_banc() / ".." / "src" / "app" / "quorvane";
}

// French dates, as the keys type them; the xcb platform, as a user's; a
// fresh `base` with the program's folder in it; the children end with the
// benchmark.
inline void preparer_banc(const std::filesystem::path& base) {
    ::setenv("LC_ALL", "fr_FR.UTF-8", 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base / "programme");
    arreter_enfants_avec_le_banc();
}

// A memo not due, as another computer would add.
inline qv::TTache memo_d_ailleurs(const std::string& libelle, double aujourdhui) {
    qv::TTache t;
    std::memset(&t, 0, sizeof t);
    t.stocker_libelle(libelle);
    t.date_creation = aujourdhui;
    t.date_expiration = aujourdhui + 100;
    t.verifier_date = 1;
    return t;
}

// The bytes of `liste` with `ajoutes` after them, written under a temporary
// name beside `nom`, then renamed to `nom`, as a sync engine delivers.
inline void livrer_avec_ajouts(const std::filesystem::path& liste, const std::filesystem::path& nom,
                               const std::vector<qv::TTache>& ajoutes) {
    std::string octets(taille_de(liste), '\0');
    lire_dans(liste, octets.data(), octets.size());
    for (const qv::TTache& t : ajoutes) octets.append(reinterpret_cast<const char*>(&t), sizeof t);
    const std::filesystem::path temp =
        nom.parent_path() / (".syncthing." + nom.filename().string() + ".tmp");
    {
        std::ofstream f(temp, std::ios::binary | std::ios::trunc);
        f.write(octets.data(), static_cast<std::streamsize>(octets.size()));
    }
    std::filesystem::rename(temp, nom);
}

}  // namespace qv::banc
