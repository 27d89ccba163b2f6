// A program killed in the middle of a save, and two programs saving at
// once: "liste.dat" stays one of the lists, temporary files do not pile
// up, and what either program saved is kept by the other's saves.
#include <grp.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "appels_systeme.h"
#include "copies_conflit.h"
#include "fichiers.h"
#include "fichiers_test.h"
#include "liste_fichier.h"
#include "verrouillage.h"

namespace qv::plateforme {
namespace {

namespace fs = std::filesystem;
using test::ecrire_octets;
using test::lire_octets;
using test::liste_de;
using test::livrer_liste;
using test::octets_table;

int autres_fichiers(const fs::path& dir) {
    int n = 0;
    for (auto& e : fs::directory_iterator(dir))
        n += e.path().filename() != "liste.dat" && e.path().filename() != "liste.jnl";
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
        for (int i = 0; fois == 0 || i < fois; ++i) livrer_liste(liste, i % 2 ? a : b);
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
    for (int i = 0; i < 4; ++i) livrer_liste(dir / "mesure.dat", i % 2 ? a : b);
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

// A key pulled at each moment of a save where renames are the FAT drivers'
// (the type forced through the seam): the save is stopped before each of its
// system calls in turn, or inside each of its renames, as such a driver
// leaves one cut there (the target's entries gone, then the renamed file's,
// the new ones not written yet).
struct Moment {
    int appel = -1;      // stopped before this call (from 0)
    int renommage = -1;  // or inside this rename (from 1)
};

// In a child: B saved over A (a table read from A), stopped as `moment` says.
// Exits 0 when stopped, 1 when the save ended first, 2 when it failed.
int sauver_coupe(const fs::path& liste, const std::string& a, const std::string& b,
                 const char* type, Moment moment) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        forcer_type_systeme(type);
        autoriser_temporaire_anonyme(false);  // no unnamed files on FAT
        int appels = 0;
        int renommages = 0;
        injecter([&](Appel, int, std::size_t) {
            if (appels++ == moment.appel) ::_exit(0);
            return Sort{};
        });
        observer_renommages([&](int rep, const char* de, const char* vers) {
            if (++renommages != moment.renommage) return;
            ::unlinkat(rep, vers, 0);
            ::unlinkat(rep, de, 0);
            ::_exit(0);
        });
        TableTaches t = test::table_de(b);
        t.fixer_base(empreinte(test::table_de(a).taches()));
        try {
            enregistrer_liste(liste, t);
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(1);
    }
    int statut = 0;
    ::waitpid(pid, &statut, 0);
    return WIFEXITED(statut) ? WEXITSTATUS(statut) : -1;
}

// What the next start makes of the folder: the list it loads, then, after
// the merge of what lies beside it (as a start does) and one more save,
// the names left; "" or what went wrong.
std::string apres_coupure(const fs::path& dir, const std::string& a, const std::string& b,
                          std::string& lu) {
    const fs::path liste = dir / "liste.dat";
    TableTaches t;
    std::string pb;
    try {
        charger_liste(liste, t);
        reprendre_copies(liste, attente_verrou);
        lu = octets_table(t);
        if (lu != a && lu != b) pb += " charge " + std::to_string(lu.size()) + " octets";
        t.ajouter("apres", 0, false, 45000);
        enregistrer_liste(liste, t);
        if (lire_octets(liste) != octets_table(t)) pb += " enregistrement suivant perdu";
    } catch (const std::exception& e) {
        pb += std::string(" ") + e.what();
    }
    // The list and its history, nothing a save left.
    if (const std::string noms = test::noms_dans(dir); noms != "liste.dat|liste.jnl")
        pb += " restent " + noms;
    return pb;
}

TEST(Coupure, SurFatChaqueMomentDeLEnregistrementLaisseUneListeEntiere) {
    const std::string a = liste_de(3, 'a');
    const std::string b = liste_de(5, 'b');
    // The kernel's and the FUSE drivers' names of the family; elsewhere
    // (renames in one step) the cuts between calls only.
    for (const char* type : {"vfat", "ext4"}) {
        const bool fat = famille_fat(type);
        std::string fautes;
        int coupures = 0;
        int prises[2] = {0, 0};  // loads that gave A, B
        for (const bool pendant : {false, true}) {
            if (pendant && !fat) continue;
            for (int n = pendant ? 1 : 0;; ++n) {
                test::RepertoireTemp dir;
                const fs::path liste = dir / "liste.dat";
                ecrire_octets(liste, a);
                const int fin =
                    sauver_coupe(liste, a, b, type, pendant ? Moment{-1, n} : Moment{n, -1});
                if (fin != 0) {
                    if (fin != 1) fautes += " enregistrement sans coupure: " + std::to_string(fin);
                    break;
                }
                ++coupures;
                forcer_type_systeme(type);
                std::string lu;
                const std::string pb = apres_coupure(dir.chemin(), a, b, lu);
                forcer_type_systeme("");
                ++prises[lu == b ? 1 : 0];
                if (!pb.empty()) {
                    fautes += std::string("\n") +
                              (pendant ? "dans le renommage " : "avant l'appel ") +
                              std::to_string(n) + ":" + pb;
                }
            }
        }
        std::printf("coupure pas a pas (%s): %d coupures, ancienne liste %d, nouvelle %d\n", type,
                    coupures, prises[0], prises[1]);
        EXPECT_EQ(fautes, "") << type;
        EXPECT_GT(prises[0], 0) << type;
        EXPECT_GT(prises[1], 0) << type;
    }
}

// Two copies of the program, each adding its own memos round after round
// and sometimes removing or changing one of them, every round loading and
// saving the same list at the same moment as the other.
constexpr int tours_max = 128;
constexpr std::size_t nom_max = 32;

// What one copy did, for the test to check the file against.
struct Bilan {
    int fusions = 0;
    int occupees = 0;    // saves that raised ListeOccupee, then retried
    int erreurs = 0;     // other failed loads or saves, retried
    int abandons = 0;    // rounds whose save never succeeded
    int disparus = 0;    // own memos missing, doubled or back once a save succeeded
    int nb_vivants = 0;  // added and neither removed nor changed since
    int nb_retires = 0;  // removed, or changed into another name
    char vivants[tours_max][nom_max];
    char retires[tours_max][nom_max];
    char premier_disparu[4000];  // the round, the memo, the copies' memos in the file
    char premiere_erreur[200];
};

struct Partage {
    pthread_barrier_t barriere;
    Bilan bilans[2];
};

void noter(char (&dest)[nom_max], const std::string& nom) {
    std::snprintf(dest, sizeof dest, "%s", nom.c_str());
}

std::map<std::string, int> libelles(const TableTaches& t) {
    std::map<std::string, int> n;
    for (const TTache& x : t.taches()) ++n[std::string(x.texte())];
    return n;
}

// The copies' memos in file order, for the message of a failure.
std::string memos_des_copies(const TableTaches& t) {
    std::string r;
    for (const TTache& x : t.taches()) {
        if (x.texte().starts_with("p")) r += " " + std::string(x.texte());
    }
    return r;
}

// The copy `k`: its memos are named p<k>-<pid>-<round>, a change adds
// c<round>. Every round: barrier, a fresh load, the changes, on even rounds
// another barrier so both saves start together, the save retried until it
// succeeds, then the file read back.
void copie(const fs::path& liste, int k, int tours, Partage& p, bool sans_verrous, bool anonyme) {
    autoriser_temporaire_anonyme(anonyme);
    if (sans_verrous) {
        injecter(
            [](Appel a, int, std::size_t) { return a == Appel::flock ? Sort{ENOLCK} : Sort{}; });
    }
    Bilan& b = p.bilans[k];
    std::mt19937 hasard(static_cast<unsigned>(k) * 7919u + 17u);
    const std::string prefixe = "p" + std::to_string(k) + "-" + std::to_string(::getpid()) + "-";
    std::vector<std::string> vivants;
    std::vector<std::string> retires;
    std::set<std::string> disparus;
    const auto disparu = [&](int tour, const std::string& nom, const char* quoi,
                             const TableTaches& lu) {
        if (!disparus.insert(nom).second) return;
        ++b.disparus;
        if (b.disparus == 1) {
            std::snprintf(b.premier_disparu, sizeof b.premier_disparu,
                          "tour %d: %s %s; dans le fichier:%s", tour, nom.c_str(), quoi,
                          memos_des_copies(lu).c_str());
        }
    };
    const auto erreur = [&](const std::exception& e) {
        if (b.erreurs++ == 0) {
            std::snprintf(b.premiere_erreur, sizeof b.premiere_erreur, "%s", e.what());
        }
    };
    for (int tour = 0; tour < tours; ++tour) {
        pthread_barrier_wait(&p.barriere);
        TableTaches t;
        std::string nouveau = prefixe + std::to_string(tour);
        std::string ote;     // removed or changed this round
        std::string change;  // its new name when changed
        try {
            charger_liste(liste, t);
            int i = -1;
            if (!vivants.empty() && tour % 3 == 1) {
                const std::string& vise = vivants[hasard() % vivants.size()];
                for (int j = 0; j < t.nb_taches() && i < 0; ++j) {
                    if (t[j].texte() == vise) i = j;
                }
                if (i >= 0) ote = vise;
            }
            t.ajouter(nouveau, 45000 + tour, tour % 2, 44000);
            if (i >= 0 && tour % 2) {
                t.supprimer(i);
            } else if (i >= 0) {
                change = ote + "c" + std::to_string(tour);
                t.remplacer(i, change, 46000, true);
            }
        } catch (const std::exception& e) {
            erreur(e);
            nouveau.clear();
        }
        if (tour % 2 == 0) pthread_barrier_wait(&p.barriere);
        if (nouveau.empty()) {
            ++b.abandons;
            continue;
        }
        bool reussi = false;
        for (int essai = 0; essai < 50 && !reussi; ++essai) {
            try {
                if (enregistrer_liste(liste, t).fusion) ++b.fusions;
                reussi = true;
            } catch (const ListeOccupee&) {
                ++b.occupees;
                ::usleep(500 + static_cast<useconds_t>(hasard() % 2000));
            } catch (const std::exception& e) {
                erreur(e);
                ::usleep(500 + static_cast<useconds_t>(hasard() % 2000));
            }
        }
        if (!reussi) {
            ++b.abandons;
            continue;
        }
        vivants.push_back(nouveau);
        if (!ote.empty()) {
            retires.push_back(ote);
            std::erase(vivants, ote);
            if (!change.empty()) vivants.push_back(change);
        }
        // Only this copy removes its memos: once its save succeeded they are
        // in the file whatever the other copy saves after.
        try {
            TableTaches relu;
            charger_liste(liste, relu);
            const auto lus = libelles(relu);
            for (const std::string& nom : vivants) {
                const auto n = lus.find(nom);
                if (n == lus.end()) {
                    disparu(tour, nom, "absent apres un enregistrement reussi", relu);
                } else if (n->second != 1) {
                    disparu(tour, nom, "en double apres un enregistrement reussi", relu);
                }
            }
            for (const std::string& nom : retires) {
                if (lus.contains(nom)) disparu(tour, nom, "revenu apres son retrait", relu);
            }
        } catch (const std::exception& e) {
            erreur(e);
        }
    }
    b.nb_vivants = static_cast<int>(vivants.size());
    for (int i = 0; i < b.nb_vivants; ++i)
        noter(b.vivants[i], vivants[static_cast<std::size_t>(i)]);
    b.nb_retires = static_cast<int>(retires.size());
    for (int i = 0; i < b.nb_retires; ++i)
        noter(b.retires[i], retires[static_cast<std::size_t>(i)]);
}

TEST(Coupure, DeuxProgrammesFusionnentSansRienPerdre) {
    constexpr int tours = 80;
    static_assert(tours <= tours_max);
    constexpr int initiales = 200;
    struct Cas {
        const char* quoi;
        bool sans_verrous;
        bool anonyme;
    };
    // Without locks (a network folder that refuses them) saves may fail with
    // ListeOccupee; retried, they must lose nothing either.
    for (const Cas& c : {Cas{"verrou", false, true}, Cas{"sans verrous", true, true},
                         Cas{"sans verrous, temporaire nomme", true, false}}) {
        const char* quoi = c.quoi;
        const bool sans_verrous = c.sans_verrous;
        test::RepertoireTemp dir;
        const fs::path liste = dir / "liste.dat";
        const std::string debut = liste_de(initiales, 'a');
        ecrire_octets(liste, debut);

        void* zone = ::mmap(nullptr, sizeof(Partage), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(zone, MAP_FAILED);
        auto* p = new (zone) Partage();
        pthread_barrierattr_t attr;
        pthread_barrierattr_init(&attr);
        pthread_barrierattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_barrier_init(&p->barriere, &attr, 2);
        pthread_barrierattr_destroy(&attr);

        pid_t pids[2];
        for (int k = 0; k < 2; ++k) {
            pids[k] = ::fork();
            if (pids[k] == 0) {
                copie(liste, k, tours, *p, sans_verrous, c.anonyme);
                ::_exit(0);
            }
        }
        // A copy that dies leaves the other at the barrier: both are ended.
        const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        int vivants = 2;
        bool finis[2] = {false, false};
        while (vivants > 0 && std::chrono::steady_clock::now() < limite) {
            for (int k = 0; k < 2; ++k) {
                int statut = 0;
                if (!finis[k] && ::waitpid(pids[k], &statut, WNOHANG) == pids[k]) {
                    finis[k] = true;
                    --vivants;
                    EXPECT_TRUE(WIFEXITED(statut) && WEXITSTATUS(statut) == 0) << quoi;
                }
            }
            ::usleep(10000);
        }
        for (int k = 0; k < 2; ++k) {
            if (!finis[k]) {
                ADD_FAILURE() << quoi << ": copie " << k << " bloquee";
                ::kill(pids[k], SIGKILL);
                ::waitpid(pids[k], nullptr, 0);
            }
        }

        // The file: the first records as they were, then each memo either
        // copy kept exactly once, none it removed, nothing else.
        TableTaches fin;
        charger_liste(liste, fin);
        const auto lus = libelles(fin);
        std::map<std::string, int> attendus;
        std::set<std::string> retires;
        int fusions = 0, occupees = 0, erreurs = 0, abandons = 0, disparus = 0;
        for (const Bilan& b : p->bilans) {
            for (int i = 0; i < b.nb_vivants; ++i) ++attendus[b.vivants[i]];
            for (int i = 0; i < b.nb_retires; ++i) retires.emplace(b.retires[i]);
            fusions += b.fusions;
            occupees += b.occupees;
            erreurs += b.erreurs;
            abandons += b.abandons;
            disparus += b.disparus;
            EXPECT_EQ(b.disparus, 0) << quoi << ": " << b.premier_disparu;
            if (b.erreurs != 0) std::printf("  premiere erreur: %s\n", b.premiere_erreur);
        }
        std::string ecarts;
        for (const auto& [nom, n] : attendus) {
            const auto l = lus.find(nom);
            const int vus = l == lus.end() ? 0 : l->second;
            if (vus != n) ecarts += " " + nom + " x" + std::to_string(vus);
        }
        for (const std::string& nom : retires) {
            if (lus.contains(nom)) ecarts += " " + nom + " (retire)";
        }
        int autres = 0;  // memos of the copies that are neither kept nor removed
        for (const auto& [nom, n] : lus) {
            if (nom.starts_with("p") && !attendus.contains(nom) && !retires.contains(nom)) {
                autres += n;
                ecarts += " " + nom + " (inconnu)";
            }
        }
        int revenus = 0;
        for (const std::string& nom : retires) revenus += lus.contains(nom) ? lus.at(nom) : 0;
        const std::string lu = lire_octets(liste);
        std::printf(
            "deux programmes fusionnent (%s): 2 x %d tours, %d fusions, %d occupees, %d autres "
            "erreurs, %d abandons, %d memos perdus ou doubles; %d memos gardes, %zu retires ou "
            "changes\n",
            quoi, tours, fusions, occupees, erreurs, abandons, disparus,
            static_cast<int>(attendus.size()), retires.size());
        EXPECT_EQ(lu.substr(0, debut.size()), debut) << quoi;
        EXPECT_EQ(fin.nb_taches(), initiales + static_cast<int>(attendus.size()) + autres + revenus)
            << quoi;
        EXPECT_EQ(ecarts, "") << quoi << "; dans le fichier:" << memos_des_copies(fin);
        EXPECT_EQ(abandons, 0) << quoi;
        if (!sans_verrous) {
            EXPECT_EQ(occupees, 0) << quoi;
            EXPECT_GT(fusions, tours / 4) << quoi;  // the saves did meet
        }
        EXPECT_EQ(autres_fichiers(dir.chemin()), 0) << quoi;
        pthread_barrier_destroy(&p->barriere);
        ::munmap(zone, sizeof(Partage));
    }
}

}  // namespace
}  // namespace qv::plateforme
