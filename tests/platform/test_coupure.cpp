// A program killed in the middle of a save, and two programs saving at
// once: "liste.dat" stays one of the lists, and temporary files do not pile
// up.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "appels_systeme.h"
#include "fichiers.h"
#include "fichiers_test.h"

namespace qv::plateforme {
namespace {

namespace fs = std::filesystem;
using test::ecrire_octets;
using test::lire_octets;
using test::liste_de;

void remplacer_par(const fs::path& chemin, const std::string& octets) {
    remplacer_contenu(chemin, [&](Fichier& f) { f.ecrire(octets.data(), octets.size()); });
}

int autres_fichiers(const fs::path& dir) {
    int n = 0;
    for (auto& e : fs::directory_iterator(dir)) n += e.path().filename() != "liste.dat";
    return n;
}

// A child that saves `a` and `b` in turn, `fois` times (for ever when 0).
pid_t enfant_qui_enregistre(const fs::path& liste, const std::string& a, const std::string& b,
                            int fois, bool sans_droits, bool anonyme) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (sans_droits && ::geteuid() == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
    }
    autoriser_temporaire_anonyme(anonyme);
    try {
        for (int i = 0; fois == 0 || i < fois; ++i) remplacer_par(liste, i % 2 ? a : b);
    } catch (...) {
        ::_exit(3);
    }
    ::_exit(0);
}

struct Issues {
    int a = 0, b = 0, melange = 0, abime = 0, echecs = 0, temporaires_max = 0;
    int restes_abimes = 0;  // a leftover under the complete name that is not a whole list
};

// Saves killed at random moments; what "liste.dat" holds after each kill.
Issues tuer(const fs::path& dir, int tues, bool en_place, bool anonyme) {
    const std::string a = liste_de(5000, 'a');
    const std::string b = liste_de(3000, 'b');
    const fs::path liste = dir / "liste.dat";
    ecrire_octets(liste, a);
    fs::permissions(liste, fs::perms::all);
    if (en_place) {
        // The folder refuses new files; the list itself can be written.
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec);
    }
    // Kills spread over a few saves, so they land in each of their steps.
    const auto debut = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i) remplacer_par(dir / "mesure.dat", i % 2 ? a : b);
    fs::remove(dir / "mesure.dat");
    const auto une = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - debut) /
                     4;
    std::mt19937 hasard(12345);
    std::uniform_int_distribution<long> attente(0, 3 * une.count() + 1000);
    Issues r;
    for (int k = 0; k < tues; ++k) {
        const pid_t pid = enfant_qui_enregistre(liste, a, b, 0, en_place, anonyme);
        ::usleep(static_cast<useconds_t>(attente(hasard)));
        ::kill(pid, SIGKILL);
        int statut = 0;
        ::waitpid(pid, &statut, 0);
        if (!WIFSIGNALED(statut)) ++r.echecs;
        const std::string c = lire_octets(liste);
        if (c == a) {
            ++r.a;
        } else if (c == b) {
            ++r.b;
        } else {
            // In place: never shorter than the shorter list (never emptied
            // first), each byte still one of the two lists'.
            bool melange = c.size() >= b.size() && c.size() <= a.size();
            for (std::size_t i = 0; melange && i < c.size(); ++i) {
                melange = c[i] == a[i] || (i < b.size() && c[i] == b[i]);
            }
            ++(melange ? r.melange : r.abime);
        }
        r.temporaires_max = std::max(r.temporaires_max, autres_fichiers(dir));
        if (fs::exists(dir / ".liste.dat.new")) {
            const std::string reste = lire_octets(dir / ".liste.dat.new");
            if (reste != a && reste != b) ++r.restes_abimes;
        }
    }
    fs::permissions(dir, fs::perms::all);
    return r;
}

TEST(Coupure, EnregistrementTueAuHasard) {
    struct Cas {
        const char* nom;
        bool en_place;
        bool anonyme;
    };
    for (const Cas& c : {Cas{"temporaire anonyme", false, true},
                         Cas{"temporaire nomme", false, false}, Cas{"en place", true, true}}) {
        test::RepertoireTemp dir;
        const Issues r = tuer(dir.chemin(), 200, c.en_place, c.anonyme);
        std::printf(
            "coupure (%s): 200 tues, liste a %d, liste b %d, melange %d, abime %d, "
            "au plus %d temporaire(s)\n",
            c.nom, r.a, r.b, r.melange, r.abime, r.temporaires_max);
        EXPECT_EQ(r.echecs, 0) << c.nom;
        EXPECT_EQ(r.abime, 0) << c.nom;
        // One file being written, one whole under its complete name.
        EXPECT_LE(r.temporaires_max, 2) << c.nom;
        EXPECT_EQ(r.restes_abimes, 0) << c.nom;
        // Through a temporary file the list is always one of the two; in
        // place a crash can leave a mix (see the README).
        if (!c.en_place) {
            EXPECT_EQ(r.melange, 0) << c.nom;
        }
    }
}

TEST(Coupure, DeuxProgrammesEnregistrentEnMemeTemps) {
    for (const bool anonyme : {true, false}) {
        test::RepertoireTemp dir;
        const fs::path liste = dir / "liste.dat";
        const std::string a = liste_de(4000, 'a');
        const std::string b = liste_de(2500, 'b');
        const std::string c = liste_de(1000, 'c');
        ecrire_octets(liste, a);
        const pid_t p1 = enfant_qui_enregistre(liste, a, b, 150, false, anonyme);
        const pid_t p2 = enfant_qui_enregistre(liste, c, b, 150, false, anonyme);
        int lectures = 0;
        int dechires = 0;
        int vivants = 2;
        while (vivants > 0) {
            const std::string lu = lire_octets(liste);
            ++lectures;
            if (lu != a && lu != b && lu != c) ++dechires;
            int statut = 0;
            for (pid_t p : {p1, p2}) {
                if (::waitpid(p, &statut, WNOHANG) == p) {
                    --vivants;
                    EXPECT_TRUE(WIFEXITED(statut) && WEXITSTATUS(statut) == 0) << anonyme;
                }
            }
        }
        std::printf("deux programmes (%s): %d lectures, %d dechirees\n",
                    anonyme ? "anonyme" : "nomme", lectures, dechires);
        EXPECT_EQ(dechires, 0) << anonyme;
        EXPECT_EQ(autres_fichiers(dir.chemin()), 0) << anonyme;
        const std::string fin = lire_octets(liste);
        EXPECT_TRUE(fin == a || fin == c) << anonyme;  // the last save of either
    }
}

}  // namespace
}  // namespace qv::plateforme
