// Memo book figures against plain system calls on the same file, measured
// in the same run: load vs read(), save vs write + fsync + rename, the
// reminder text per memo, and the table's memory per memo.
//
//   bench_memo [directory]   (default: ./bench-memo, on a real disk for fsync)

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dates.h"
#include "liste_fichier.h"
#include "mesures.h"
#include "rappel.h"

namespace fs = std::filesystem;
using namespace qv::banc;

namespace {

void ecriture_simple(const fs::path& dir, const void* octets, std::size_t n) {
    const fs::path temp = dir / "simple.tmp";
#ifdef _WIN32
    // The same with the system's own calls: write-through, flush, one rename.
    const HANDLE h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    std::size_t ecrits = 0;
    while (ecrits < n) {
        DWORD r = 0;
        const auto voulu = static_cast<DWORD>(std::min<std::size_t>(n - ecrits, 1u << 30));
        if (!::WriteFile(h, static_cast<const char*>(octets) + ecrits, voulu, &r, nullptr) ||
            r == 0) {
            break;
        }
        ecrits += r;
    }
    ::FlushFileBuffers(h);
    ::CloseHandle(h);
    ::MoveFileExW(temp.c_str(), (dir / "simple.dat").c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
#else
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    std::size_t ecrits = 0;
    while (ecrits < n) {
        const ssize_t r = ::write(fd, static_cast<const char*>(octets) + ecrits, n - ecrits);
        if (r <= 0) break;
        ecrits += static_cast<std::size_t>(r);
    }
    ::fsync(fd);
    ::close(fd);
    ::rename(temp.c_str(), (dir / "simple.dat").c_str());
#endif
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::current_path() / "bench-memo";
    fs::create_directories(dir);
    const fs::path liste = dir / "liste.dat";
    const double aujourdhui = *qv::depuis_civile(2024, 3, 10);
    const qv::FormatDate format;

    std::printf("%10s %10s %10s %7s %11s %10s %10s %7s %10s %11s\n", "memos", "read ms", "load ms",
                "ratio", "rappel ns", "write ms", "save ms", "ratio", "octets/memo", "RSS o/memo");
    for (const int n : {10000, 100000, 1000000}) {
        const int repetitions = n >= 1000000 ? 7 : 21;
        {
            qv::TableTaches t;
            t.reserver(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i) {
                // A third of the memos are due: expired, or within two days.
                const int cas = i % 6;
                const double exp = cas == 0   ? aujourdhui - 30
                                   : cas == 1 ? aujourdhui + 1
                                              : aujourdhui + 40;
                t.ajouter("M\xE9mo num\xE9ro " + std::to_string(i), exp, cas != 5, aujourdhui);
            }
            qv::enregistrer_liste(liste, t);
        }
        lecture_simple(liste);  // warm the page cache

        long avant = resident_ko();
        auto premiere = std::make_unique<qv::TableTaches>();
        qv::charger_liste(liste, *premiere);
        const double rss = (resident_ko() - avant) * 1024.0 / n;
        const double octets =
            (premiere->octets_reserves() + sizeof(qv::TableTaches)) / static_cast<double>(n);

        const double t_read = mediane_ms(repetitions, [&] { lecture_simple(liste); });
        const double t_load = mediane_ms(repetitions, [&] {
            qv::TableTaches t;
            qv::charger_liste(liste, t);
        });
        std::size_t longueur = 0;
        const double t_rappel = mediane_ms(repetitions, [&] {
            longueur += qv::construire_rappel(premiere->taches(), aujourdhui, format).size();
        });
        const auto octets_table = premiere->taches();
        const double t_write = mediane_ms(repetitions, [&] {
            ecriture_simple(dir, octets_table.data(), octets_table.size_bytes());
        });
        const double t_save =
            mediane_ms(repetitions, [&] { qv::enregistrer_liste(liste, *premiere); });

        std::printf("%10d %10.2f %10.2f %7.2f %11.1f %10.2f %10.2f %7.2f %10.1f %11.1f\n", n,
                    t_read, t_load, t_load / t_read, t_rappel * 1e6 / n, t_write, t_save,
                    t_save / t_write, octets, rss);
        if (longueur == 0) std::printf("(no reminder text?)\n");
    }
    fs::remove_all(dir);
    return 0;
}
