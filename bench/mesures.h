// What both benchmarks measure with: a median of timed runs, read() of a
// file into memory of three kinds as baselines, runs in a fresh process,
// and the process's resident memory.
#pragma once

#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <psapi.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fichiers.h"
#include "liste_fichier.h"
#include "tache.h"

namespace qv::banc {

using horloge = std::chrono::steady_clock;

inline double ms_depuis(horloge::time_point debut) {
    return std::chrono::duration<double, std::milli>(horloge::now() - debut).count();
}

// Processor time of the calling thread: on a busy machine it does not
// count the waits for a turn that the clock does.
inline double cpu_ms() {
#ifdef _WIN32
    FILETIME creation, fin, noyau, utilisateur;
    ::GetThreadTimes(::GetCurrentThread(), &creation, &fin, &noyau, &utilisateur);
    const auto cent_ns = [](const FILETIME& f) {
        return (static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
    };
    return static_cast<double>(cent_ns(noyau) + cent_ns(utilisateur)) / 1e4;
#else
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
#endif
}

// The middle value, 0 for none.
inline double mediane(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

inline double mediane_ms(int repetitions, const std::function<void()>& f) {
    std::vector<double> t;
    for (int i = 0; i < repetitions; ++i) {
        const auto debut = horloge::now();
        f();
        t.push_back(ms_depuis(debut));
    }
    return mediane(std::move(t));
}

// Each measure's median clock time, in milliseconds; the measures take
// turns, so that the machine's load at any moment weighs on all of them alike.
inline std::vector<double> en_alternance(int repetitions,
                                         const std::vector<std::function<void()>>& f) {
    std::vector<std::vector<double>> t(f.size());
    for (int r = 0; r < repetitions; ++r) {
        for (std::size_t i = 0; i < f.size(); ++i) {
            const auto debut = horloge::now();
            f[i]();
            t[i].push_back(ms_depuis(debut));
        }
    }
    std::vector<double> medianes;
    for (auto& v : t) medianes.push_back(mediane(std::move(v)));
    return medianes;
}

// Clock and processor times of each measure, prepared outside its timing,
// the kinds taken in turn; medians of each.
struct Temps {
    double ms = 0, cpu = 0;
};

struct Mesure {
    std::function<void()> preparer;
    std::function<void()> mesurer;
};

inline std::vector<Temps> en_alternance_prepare(int repetitions, const std::vector<Mesure>& f) {
    std::vector<std::vector<double>> ms(f.size()), cpu(f.size());
    for (int r = 0; r < repetitions; ++r) {
        for (std::size_t i = 0; i < f.size(); ++i) {
            f[i].preparer();
            const auto debut = horloge::now();
            const double debut_cpu = cpu_ms();
            f[i].mesurer();
            ms[i].push_back(ms_depuis(debut));
            cpu[i].push_back(cpu_ms() - debut_cpu);
        }
    }
    std::vector<Temps> medianes;
    for (std::size_t i = 0; i < f.size(); ++i) {
        medianes.push_back({mediane(std::move(ms[i])), mediane(std::move(cpu[i]))});
    }
    return medianes;
}

// Reads the whole file into `tampon`, in one call where the system allows.
inline std::size_t lire_dans(const std::filesystem::path& chemin, char* tampon,
                             std::size_t capacite) {
    std::size_t lus = 0;
#ifdef _WIN32
    const HANDLE h = ::CreateFileW(chemin.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    while (lus < capacite) {
        DWORD r = 0;
        const DWORD voulu = static_cast<DWORD>(std::min<std::size_t>(capacite - lus, 1u << 30));
        if (!::ReadFile(h, tampon + lus, voulu, &r, nullptr) || r == 0) break;
        lus += r;
    }
    ::CloseHandle(h);
#else
    const int fd = ::open(chemin.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    while (lus < capacite) {
        const ssize_t r = ::read(fd, tampon + lus, capacite - lus);
        if (r <= 0) break;
        lus += static_cast<std::size_t>(r);
    }
    ::close(fd);
#endif
    volatile char c = lus ? tampon[lus / 2] : 0;
    (void)c;
    return lus;
}

inline std::size_t taille_de(const std::filesystem::path& chemin) {
    std::error_code ec;
    return static_cast<std::size_t>(std::filesystem::file_size(chemin, ec));
}

// read() into fresh memory in the system's ordinary pages, each one
// faulted in as the read first touches it.
inline void lecture_simple(const std::filesystem::path& chemin) {
    const std::size_t taille = taille_de(chemin);
    std::unique_ptr<char[]> tampon(new char[taille]);
    lire_dans(chemin, tampon.get(), taille);
}

// read() into fresh memory got as the memo table gets its own: the same
// room past the records, mapped at once in large pages where the system
// has them. The floor of the load: what the load does, less the records.
inline void lecture_comme_la_table(const std::filesystem::path& chemin) {
    const std::size_t n = taille_de(chemin) / sizeof(qv::TTache);
    const std::size_t places = n + n / 32 + 64;
    std::allocator<qv::TTache> allocateur;
    qv::TTache* tampon = allocateur.allocate(places);
    const std::size_t octets = places * sizeof(qv::TTache);
    if (octets >= (std::size_t{16} << 20)) qv::plateforme::preparer_memoire(tampon, octets);
    lire_dans(chemin, reinterpret_cast<char*>(tampon), n * sizeof(qv::TTache));
    allocateur.deallocate(tampon, places);
}

// read() into memory already touched: the copy from the page cache alone.
class LectureDejaTouchee {
  public:
    explicit LectureDejaTouchee(const std::filesystem::path& chemin)
        : chemin_(chemin), taille_(taille_de(chemin)), tampon_(new char[taille_ + 1]()) {}
    void operator()() { lire_dans(chemin_, tampon_.get(), taille_); }

  private:
    std::filesystem::path chemin_;
    std::size_t taille_;
    std::unique_ptr<char[]> tampon_;
};

// Runs this benchmark again as a new program with `arguments` and gives
// back what it wrote: a figure taken just after a start, in a process
// that shares no memory with this one.
inline std::string dans_un_programme_neuf(const std::vector<std::string>& arguments) {
#ifdef _WIN32
    // The same program, its output read through a pipe.
    wchar_t exe[MAX_PATH];
    ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring commande = L"\"" + std::wstring(exe) + L"\"";
    for (const std::string& a : arguments) {
        commande += L" \"" + std::filesystem::path(a).wstring() + L"\"";
    }
    SECURITY_ATTRIBUTES heritable{sizeof heritable, nullptr, TRUE};
    HANDLE lecture = nullptr, ecriture = nullptr;
    if (!::CreatePipe(&lecture, &ecriture, &heritable, 0)) return {};
    ::SetHandleInformation(lecture, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = ecriture;
    si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    const bool lance = ::CreateProcessW(nullptr, commande.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &si, &pi);
    ::CloseHandle(ecriture);
    std::string sortie;
    if (lance) {
        char tampon[4096];
        DWORD r = 0;
        while (::ReadFile(lecture, tampon, sizeof tampon, &r, nullptr) && r > 0) {
            sortie.append(tampon, r);
        }
        ::WaitForSingleObject(pi.hProcess, INFINITE);
        ::CloseHandle(pi.hProcess);
        ::CloseHandle(pi.hThread);
    }
    ::CloseHandle(lecture);
    return sortie;
#else
    int tube[2];
    if (::pipe(tube) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(tube[0]);
        ::dup2(tube[1], STDOUT_FILENO);
        std::vector<char*> argv;
        std::string nom = "bench";
        argv.push_back(nom.data());
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv("/proc/self/exe", argv.data());
        ::_exit(127);
    }
    ::close(tube[1]);
    std::string sortie;
    char tampon[4096];
    for (ssize_t r; (r = ::read(tube[0], tampon, sizeof tampon)) > 0;) {
        sortie.append(tampon, static_cast<std::size_t>(r));
    }
    ::close(tube[0]);
    ::waitpid(pid, nullptr, 0);
    return sortie;
#endif
}

inline long resident_ko() {
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS compteurs{};
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &compteurs, sizeof compteurs);
    return static_cast<long>(compteurs.WorkingSetSize / 1024);
#else
    std::ifstream f("/proc/self/statm");
    long taille = 0, resident = 0;
    f >> taille >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
#endif
}

// The benchmarks' book of n memos, saved at `chemin`: a third due (expired
// on a day of the last three years, or within two days of `aujourdhui`), a
// sixth unwatched.
inline void ecrire_livre(const std::filesystem::path& chemin, int n, double aujourdhui) {
    qv::TableTaches t;
    t.reserver(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const int cas = i % 6;
        const double exp = cas == 0   ? aujourdhui - 1 - (i * 7919) % 1000
                           : cas == 1 ? aujourdhui + i % 3
                                      : aujourdhui + 3 + i % 400;
        t.ajouter("M\xE9mo num\xE9ro " + std::to_string(i), exp, cas != 5, aujourdhui);
    }
    qv::enregistrer_liste(chemin, t);
}

}  // namespace qv::banc
