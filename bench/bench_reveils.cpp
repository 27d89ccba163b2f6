// How often the real program wakes when nothing happens: idle on a local
// folder after its start settled and its reminder was dismissed, on an Xvfb
// of this benchmark's own with no window manager, beside a bare Qt window
// (fenetre_minimale: one QMainWindow, no timer of its own) on the same
// display over the same period. A wake-up is a context switch of any of
// the process's threads, voluntary or not, as /proc/PID/task/*/status
// counts them; threads that end during the period are not counted.
//
//   bench_reveils [directory] [seconds] [memos] [program] [bare window]
//   (default: ./bench-reveils, 30, 1000000, ../src/app/quorvane and
//    fenetre_minimale beside this)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bureau.h"
#include "dates.h"
#include "mesures.h"

namespace fs = std::filesystem;
using namespace qv::banc;

namespace {

struct Bilan {
    double par_minute = 0, volontaires_par_minute = 0, cpu_ms_par_minute = 0;
    std::size_t fils = 0;
    std::map<std::string, double> par_fil;  // per minute, by thread name
};

// What the threads did between the two readings; a thread born meanwhile
// counts from zero.
Bilan bilan(const std::map<long, Commutations>& avant, const std::map<long, Commutations>& apres,
            double cpu_ms, double duree_ms) {
    Bilan b;
    const double minutes = duree_ms / 60'000;
    long long tout = 0, volontaires = 0;
    for (const auto& [tid, c] : apres) {
        Commutations debut;
        if (const auto i = avant.find(tid); i != avant.end()) debut = i->second;
        const long long v = c.volontaires - debut.volontaires;
        const long long n = v + c.involontaires - debut.involontaires;
        tout += n;
        volontaires += v;
        b.par_fil[c.nom] += static_cast<double>(n) / minutes;
    }
    b.fils = apres.size();
    b.par_minute = static_cast<double>(tout) / minutes;
    b.volontaires_par_minute = static_cast<double>(volontaires) / minutes;
    b.cpu_ms_par_minute = cpu_ms / minutes;
    return b;
}

void imprimer(const char* nom, const Bilan& b) {
    std::printf("  %-44s %9.1f /min (voluntary %.1f), %zu threads, processor %.1f ms/min\n", nom,
                b.par_minute, b.volontaires_par_minute, b.fils, b.cpu_ms_par_minute);
    std::vector<std::pair<double, std::string>> fils;
    for (const auto& [n, v] : b.par_fil) fils.emplace_back(v, n);
    std::sort(fils.rbegin(), fils.rend());
    std::printf("     by thread:");
    for (const auto& [v, n] : fils) std::printf("  %s %.1f", n.c_str(), v);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    // Absolute: the programs start in it, and are named from it.
    const fs::path base = argc > 1 ? fs::absolute(argv[1]) : fs::current_path() / "bench-reveils";
    const double secondes = argc > 2 ? std::atof(argv[2]) : 30;
    const int memos = argc > 3 ? std::atoi(argv[3]) : 1'000'000;
    const fs::path programme = argc > 4 ? fs::absolute(argv[4]) : programme_construit();
    const fs::path minimale =
        argc > 5 ? fs::absolute(argv[5]) : repertoire_du_banc() / "fenetre_minimale";
    preparer_banc(base);
    fs::copy_file(programme, base / "programme" / "quorvane");
    ecrire_livre(base / "programme" / "liste.dat", memos, qv::aujourd_hui());
    ::sync();  // no write-back of earlier benchmarks meanwhile

    int code = 0;
    try {
        Xvfb xvfb(base / "xvfb.txt");
        Ecran ecran;
        const pid_t pid = lancer_processus({(base / "programme" / "quorvane").string()}, base,
                                           base / "quorvane.txt");
        const pid_t nu = lancer_processus({minimale.string()}, base, base / "minimale.txt");
        const xcb_window_t maitre = ecran.attendre("Quorvane", 60'000);
        const xcb_window_t rappel = maitre ? ecran.attendre("Information", 60'000) : 0;
        const xcb_window_t fenetre_nue = ecran.attendre("Minimale", 60'000);
        if (rappel) {
            touches(rappel, "Return");
            ecran.attendre_fin(rappel, "Information", 60'000);
        }
        if (!maitre || !rappel || !fenetre_nue) {
            std::fprintf(stderr, "not measured: the windows did not all show\n");
            code = 1;
        } else {
            const bool calmes = attendre_calme(pid, 60'000) && attendre_calme(nu, 60'000);
            std::printf(
                "Wake-ups when idle: context switches, voluntary and involuntary, summed over "
                "the threads (/proc/PID/task/*/status), per minute; on an Xvfb of its own "
                "without a window manager, both programs at once%s. First the minute after "
                "the start settled (Qt's own one-off timers, such as its pixmap cache's aging "
                "30 s after a first icon is drawn, fall in it), then the %.0f s after.\n",
                calmes ? "" : " (one did not settle first: its figures include it)", secondes);
            for (const bool premiere : {true, false}) {
                const double periode = premiere ? 60.0 : secondes;
                const auto avant = commutations(pid), avant_nu = commutations(nu);
                const double cpu = cpu_processus_ms(pid), cpu_nu = cpu_processus_ms(nu);
                const double debut = instant_ms();
                dormir_ms(periode * 1000);
                const double duree = instant_ms() - debut;
                const Bilan b = bilan(avant, commutations(pid), cpu_processus_ms(pid) - cpu, duree);
                const Bilan bn =
                    bilan(avant_nu, commutations(nu), cpu_processus_ms(nu) - cpu_nu, duree);
                std::printf(" over %.0f s%s:\n", duree / 1000,
                            premiere ? ", the first minute" : ", after that minute");
                char nom[64];
                std::snprintf(nom, sizeof nom, "quorvane, %d memos, reminder dismissed", memos);
                imprimer(nom, b);
                imprimer("bare Qt window (QMainWindow alone)", bn);
                if (bn.par_minute > 0) {
                    std::printf("  ratio: %.1fx the bare window's wake-ups\n",
                                b.par_minute / bn.par_minute);
                } else {
                    std::printf("  the bare window did not wake: %.1f /min above it, no ratio\n",
                                b.par_minute);
                }
            }
        }
        arreter_processus(pid);
        arreter_processus(nu);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stopped: %s\n", e.what());
        code = 1;
    }
    fs::remove_all(base);
    return code;
}
