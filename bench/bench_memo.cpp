// Memo book figures, each beside its baseline measured in the same run:
// the load against read() of the same file (into memory got as the table
// gets its own, into fresh ordinary pages, into memory already touched),
// steady and first in a new process; the reminder text against one pass
// that only counts the due memos; the save against write + fsync + rename
// + folder fsync; the table's memory per memo.
//
//   bench_memo [directory]   (default: ./bench-memo, on a real disk for fsync)

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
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
    // Write-through, flush, one rename: what the Windows save does.
    const HANDLE h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    DWORD ecrits = 0;
    ::WriteFile(h, octets, static_cast<DWORD>(n), &ecrits, nullptr);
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
    const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(d);
    ::close(d);
#endif
}

// Medians of several measures taken in turn, so that the machine's load
// at any moment weighs on all of them alike.
std::vector<double> medianes_en_alternance(int repetitions,
                                           const std::vector<std::function<double()>>& f) {
    std::vector<std::vector<double>> t(f.size());
    for (int r = 0; r < repetitions; ++r) {
        for (std::size_t i = 0; i < f.size(); ++i) t[i].push_back(f[i]());
    }
    std::vector<double> medianes;
    for (auto& v : t) {
        std::sort(v.begin(), v.end());
        medianes.push_back(v[v.size() / 2]);
    }
    return medianes;
}

std::vector<double> en_alternance(int repetitions, const std::vector<std::function<void()>>& f) {
    std::vector<std::function<double()>> chronometres;
    for (const auto& g : f) {
        chronometres.push_back([&g] {
            const auto debut = horloge::now();
            g();
            return ms_depuis(debut);
        });
    }
    return medianes_en_alternance(repetitions, chronometres);
}

// The baseline of the reminder text: the same test of every memo, no text.
std::size_t compter_dus(const qv::TableTaches& table, double aujourdhui) {
    std::size_t n = 0;
    for (const qv::TTache& t : table.taches()) {
        n += t.verifier() && std::trunc(t.date_expiration - aujourdhui) <= 2;
    }
    return n;
}

// One measure just after the program started: the load, its floor, the
// reminder text after the load or its counting pass; clock and processor
// times.
struct Premiere {
    double ms = 0, cpu = 0;
};

Premiere mesurer_une_fois(const std::string& quoi, const fs::path& liste) {
    const double aujourdhui = *qv::depuis_civile(2024, 3, 10);
    qv::TableTaches table;
    auto debut = horloge::now();
    double debut_cpu = cpu_ms();
    auto fin = [&] { return Premiere{ms_depuis(debut), cpu_ms() - debut_cpu}; };
    if (quoi == "plancher") {
        lecture_comme_la_table(liste);
        return fin();
    }
    qv::charger_liste(liste, table);
    if (quoi == "chargement") return fin();
    debut = horloge::now();
    debut_cpu = cpu_ms();
    if (quoi == "compte") {
        volatile std::size_t n = compter_dus(table, aujourdhui);
        (void)n;
        return fin();
    }
    const std::string texte = qv::construire_rappel(table.taches(), aujourdhui, qv::FormatDate());
    return fin();
}

// Medians over three rounds of new programs, each kind run in turn.
std::vector<Premiere> premieres_fois(const std::vector<std::string>& quoi, const fs::path& liste) {
    std::vector<std::vector<Premiere>> t(quoi.size());
    for (int tour = 0; tour < 3; ++tour) {
        for (std::size_t i = 0; i < quoi.size(); ++i) {
            Premiere p;
            std::sscanf(dans_un_programme_neuf({"--une-mesure", quoi[i], liste.string()}).c_str(),
                        "%lf %lf", &p.ms, &p.cpu);
            t[i].push_back(p);
        }
    }
    std::vector<Premiere> medianes;
    for (auto& v : t) {
        Premiere m;
        std::sort(v.begin(), v.end(), [](auto& a, auto& b) { return a.ms < b.ms; });
        m.ms = v[1].ms;
        std::sort(v.begin(), v.end(), [](auto& a, auto& b) { return a.cpu < b.cpu; });
        m.cpu = v[1].cpu;
        medianes.push_back(m);
    }
    return medianes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--une-mesure") {
        const Premiere p = mesurer_une_fois(argv[2], argv[3]);
        std::printf("%.6f %.6f\n", p.ms, p.cpu);
        return 0;
    }
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::current_path() / "bench-memo";
    fs::create_directories(dir);
    const fs::path liste = dir / "liste.dat";
    const double aujourdhui = *qv::depuis_civile(2024, 3, 10);
    const qv::FormatDate format;

    std::printf("Medians of runs taken in turn with their baselines; the machine may be busy.\n");
    for (const int n : {10000, 100000, 1000000}) {
        const int repetitions = n >= 1000000 ? 7 : 21;
        ecrire_livre(liste, n, aujourdhui);
        lecture_simple(liste);  // the file in the page cache, as after a first start

        const long avant = resident_ko();
        auto premiere = std::make_unique<qv::TableTaches>();
        qv::charger_liste(liste, *premiere);
        const double rss = (resident_ko() - avant) * 1024.0 / n;
        const double octets =
            (premiere->octets_reserves() + sizeof(qv::TableTaches)) / static_cast<double>(n);

        LectureDejaTouchee lecture_touchee(liste);
        const auto t = en_alternance(repetitions, {
                                                      [&] {
                                                          qv::TableTaches table;
                                                          qv::charger_liste(liste, table);
                                                      },
                                                      [&] { lecture_comme_la_table(liste); },
                                                      [&] { lecture_simple(liste); },
                                                      [&] { lecture_touchee(); },
                                                  });
        // Each first-time figure: the median of three new programs, run in
        // turn with its baseline's.
        const auto premieres =
            premieres_fois({"chargement", "plancher", "rappel", "compte"}, liste);
        const Premiere premier_chargement = premieres[0], premier_plancher = premieres[1],
                       premier_rappel = premieres[2], premier_compte = premieres[3];

        std::size_t longueur = 0, dus = 0;
        const auto r = en_alternance(
            repetitions,
            {[&] {
                 longueur = qv::construire_rappel(premiere->taches(), aujourdhui, format).size();
             },
             [&] { dus = compter_dus(*premiere, aujourdhui); }});

        const auto octets_table = premiere->taches();
        const auto s = en_alternance(
            repetitions,
            {[&] { qv::enregistrer_liste(liste, *premiere); },
             [&] { ecriture_simple(dir, octets_table.data(), octets_table.size_bytes()); }});

        std::printf("\n%d memos, file %.1f MB, %zu due\n", n, n * 80.0 / 1e6, dus);
        auto ligne = [](const char* quoi, double ms) {
            std::printf("  %-47s %9.2f ms\n", quoi, ms);
        };
        auto base = [](const char* quoi, double ms, const char* rapport, double r) {
            std::printf("    %-45s %9.2f ms  %s %5.2f\n", quoi, ms, rapport, r);
        };
        ligne("load, steady", t[0]);
        base("floor: read() into memory as the table's", t[1], "load/floor", t[0] / t[1]);
        base("read() into fresh ordinary pages", t[2], "load/this ", t[0] / t[2]);
        base("read() into memory already touched", t[3], "load/this ", t[0] / t[3]);
        auto une_premiere = [](const char* quoi, Premiere p) {
            std::printf("  %-47s %9.2f ms  cpu %7.2f ms\n", quoi, p.ms, p.cpu);
        };
        auto base_premiere = [](const char* quoi, Premiere p, const char* rapport, Premiere x) {
            std::printf("    %-45s %9.2f ms  cpu %7.2f ms  %s %5.2f  cpu %5.2f\n", quoi, p.ms,
                        p.cpu, rapport, x.ms / p.ms, x.cpu / p.cpu);
        };
        une_premiere("load, first in a new process", premier_chargement);
        base_premiere("floor, first in a new process", premier_plancher, "load/floor",
                      premier_chargement);
        char quoi[64];
        std::snprintf(quoi, sizeof quoi, "reminder text, %zu bytes, steady", longueur);
        std::printf("  %-47s %9.2f ms  %.1f ns/memo\n", quoi, r[0], r[0] * 1e6 / n);
        base("one pass counting the due memos", r[1], "text/count", r[0] / r[1]);
        une_premiere("reminder text, first in a new process", premier_rappel);
        base_premiere("one pass counting, the same", premier_compte, "text/count", premier_rappel);
        ligne("save", s[0]);
        base("write + fsync + rename + folder fsync", s[1], "save/this ", s[0] / s[1]);
        std::printf("  memory: %.1f bytes/memo reserved, %.1f bytes/memo resident after a load\n",
                    octets, rss);
    }
    fs::remove_all(dir);
    return 0;
}
