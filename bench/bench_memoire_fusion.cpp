// The real program's resident memory around a conflict merge, measured from
// outside, on an Xvfb of this benchmark's own: once its start settled and
// its reminder was dismissed, its peak is reset (5 written to
// /proc/PID/clear_refs), a conflict copy (the list and 3 memos) arrives
// beside the list, and the peak (VmHWM) is read when the merge's message
// shows, then what stays resident (VmRSS) once it is dismissed and the
// program settled. Beside the list file's size and the program's resident
// memory just before the copy (the open list, the window and Qt): the
// floor any merge adds to. Each round's copy comes beside the list the
// round before left.
//
//   bench_memoire_fusion [directory] [memos] [rounds] [program]
//   (default: ./bench-memoire-fusion, 1000000, 3, ../src/app/quorvane)

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bureau.h"
#include "dates.h"
#include "mesures.h"

namespace fs = std::filesystem;
using namespace qv::banc;

namespace {

// A line of /proc/PID/status ("VmHWM", "VmRSS"), in MiB.
double statut_mio(pid_t pid, const std::string& champ) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string ligne;
    while (std::getline(f, ligne)) {
        if (ligne.rfind(champ + ":", 0) == 0)
            return std::atof(ligne.c_str() + champ.size() + 1) / 1024;
    }
    return -1;
}

bool remettre_pointe(pid_t pid) {
    std::ofstream f("/proc/" + std::to_string(pid) + "/clear_refs");
    f << "5";
    f.flush();
    return static_cast<bool>(f);
}

// The list's bytes and three memos more, delivered as `nom`.
void poser_copie(const fs::path& liste, const fs::path& nom, int tour) {
    std::vector<qv::TTache> ajoutes;
    for (int i = 0; i < 3; ++i) {
        ajoutes.push_back(memo_d_ailleurs("Copie " + std::to_string(tour) + "." + std::to_string(i),
                                          qv::aujourd_hui()));
    }
    livrer_avec_ajouts(liste, nom, ajoutes);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path base =
        argc > 1 ? fs::absolute(argv[1]) : fs::current_path() / "bench-memoire-fusion";
    const int memos = argc > 2 ? std::atoi(argv[2]) : 1'000'000;
    const int tours = argc > 3 ? std::atoi(argv[3]) : 3;
    const fs::path programme = argc > 4 ? fs::absolute(argv[4]) : programme_construit();
    preparer_banc(base);
    fs::copy_file(programme, base / "programme" / "quorvane");
    const fs::path liste = base / "programme" / "liste.dat";
    ecrire_livre(liste, memos, qv::aujourd_hui());
    ::sync();

    int code = 0;
    try {
        Xvfb xvfb(base / "xvfb.txt");
        Ecran ecran;
        const pid_t pid = lancer_processus({(base / "programme" / "quorvane").string()}, base,
                                           base / "quorvane.txt");
        const xcb_window_t maitre = ecran.attendre("Quorvane", 60'000);
        const xcb_window_t rappel = maitre ? ecran.attendre("Information", 60'000) : 0;
        if (rappel) {
            touches(rappel, "Return");
            ecran.attendre_fin(rappel, "Information", 60'000);
        }
        if (!maitre || !rappel) {
            std::fprintf(stderr, "not measured: the windows did not show\n");
            code = 1;
        } else {
            std::printf(
                "Resident memory around a conflict merge (the list and 3 memos more), %d memos, "
                "from outside (/proc/PID/status), MiB; peak reset just before the copy "
                "arrives; \"before\": the open list, the window and Qt, idle.\n",
                memos);
            for (int tour = 0; tour < tours && code == 0; ++tour) {
                attendre_calme(pid, 60'000);
                const double fichier = static_cast<double>(taille_de(liste)) / (1 << 20);
                const double avant = statut_mio(pid, "VmRSS");
                if (!remettre_pointe(pid)) {
                    std::fprintf(stderr, "not measured: clear_refs refused\n");
                    code = 1;
                    break;
                }
                char nom[80];
                std::snprintf(nom, sizeof nom, "liste.sync-conflict-20240101-1200%02d-ABCDEFG.dat",
                              tour % 60);
                poser_copie(liste, liste.parent_path() / nom, tour);
                const xcb_window_t message = ecran.attendre("Information", 120'000);
                const double pointe = statut_mio(pid, "VmHWM");
                if (!message || fs::exists(liste.parent_path() / nom)) {
                    std::fprintf(stderr, "not measured: the merge did not end\n");
                    code = 1;
                    break;
                }
                touches(message, "Return");
                ecran.attendre_fin(message, "Information", 60'000);
                attendre_calme(pid, 60'000);
                const double apres = statut_mio(pid, "VmRSS");
                std::printf(
                    "  round %d: file %.1f, before %.1f; peak %.1f = %.2fx the file (the merge "
                    "%.1f above before); after %.1f = %.2fx the file (%+.1f from before)\n",
                    tour + 1, fichier, avant, pointe, pointe / fichier, pointe - avant, apres,
                    apres / fichier, apres - avant);
            }
        }
        arreter_processus(pid);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stopped: %s\n", e.what());
        code = 1;
    }
    fs::remove_all(base);
    return code;
}
