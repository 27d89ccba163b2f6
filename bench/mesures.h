// What both benchmarks measure with: a median of timed runs, a plain read()
// of a file as the baseline, and the process's resident memory.
#pragma once

#ifdef _WIN32
#include <psapi.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

namespace qv::banc {

using horloge = std::chrono::steady_clock;

inline double ms_depuis(horloge::time_point debut) {
    return std::chrono::duration<double, std::milli>(horloge::now() - debut).count();
}

inline double mediane_ms(int repetitions, const std::function<void()>& f) {
    std::vector<double> t;
    for (int i = 0; i < repetitions; ++i) {
        const auto debut = horloge::now();
        f();
        t.push_back(ms_depuis(debut));
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// A plain read() of the whole file into fresh memory (ReadFile on Windows).
inline void lecture_simple(const std::filesystem::path& chemin) {
#ifdef _WIN32
    const HANDLE h = ::CreateFileW(chemin.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER t{};
    ::GetFileSizeEx(h, &t);
    const auto taille = static_cast<std::size_t>(t.QuadPart);
#else
    const int fd = ::open(chemin.c_str(), O_RDONLY);
    struct stat st {};
    ::fstat(fd, &st);
    const auto taille = static_cast<std::size_t>(st.st_size);
#endif
    std::unique_ptr<char[]> tampon(new char[taille]);
    std::size_t lus = 0;
    while (lus < taille) {
#ifdef _WIN32
        DWORD r = 0;
        const auto voulu = static_cast<DWORD>(std::min<std::size_t>(taille - lus, 1u << 30));
        if (!::ReadFile(h, tampon.get() + lus, voulu, &r, nullptr) || r == 0) break;
#else
        const ssize_t r = ::read(fd, tampon.get() + lus, taille - lus);
        if (r <= 0) break;
#endif
        lus += static_cast<std::size_t>(r);
    }
#ifdef _WIN32
    ::CloseHandle(h);
#else
    ::close(fd);
#endif
    volatile char c = lus ? tampon[lus / 2] : 0;
    (void)c;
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

}  // namespace qv::banc
