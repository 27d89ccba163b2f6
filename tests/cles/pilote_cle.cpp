// Loads and saves the list through the program's own file layer, for the
// USB key checks (tests/cles/cles.sh), which run it on FAT32, exFAT and
// NTFS images mounted by their FUSE drivers.
//
//   pilote_cle produire <fichier> <n> <graine>   the bytes of a list, written plainly
//   pilote_cle ecrire <liste> <n> <graine>       saves that list
//   pilote_cle charger <liste> <nA> <gA> <nB> <gB>
//       loads, prints A, B, vide, absent or autre:<records>, then
//       "reprise" when an interrupted save was completed and "partielle"
//       when the list was not read in full
//   pilote_cle tirer <liste> <n> <graine> <pid> <renommage> <delai_us>
//       saves that list and kills process <pid> (the filesystem's driver)
//       <delai_us> after the save's <renommage>-th rename starts
//   pilote_cle couper <liste> <n> <graine> <pid> <pas>
//       saves that list and kills process <pid> right after the save's
//       <pas>-th rename or removal returned, then ends at once: prints
//       "coupe <pas>", or the save's own answer when it has fewer steps
//   pilote_cle famille <dossier>  the file system's type, then "fat" when
//       the save sets the old list aside there, "autre" when it renames
//       over it
//   pilote_cle modifier <liste>   loads, adds a memo, saves
//   pilote_cle rafale <liste> <prefixe> <tours> [<depart> <pas>]
//       round r (started at <depart> + r * <pas>, ms since the epoch)
//       loads, adds the memo <prefixe><r>, saves (again while another
//       copy's save holds the list: ListeOccupee) and checks that the file
//       holds every memo it added; prints "ok <tours> fusions <n>
//       occupees <n> perdus <n>", or "erreur <round> <code> <message>"
//   pilote_cle lister <liste>     loads, prints each description on a line
//   pilote_cle annonces <dossier> "oui" when the system announces the
//       folder's changes, "non" when the program has to look
//
// Prints "ok" or "erreur <code> <message>" for a save.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "appels_systeme.h"
#include "erreur_es.h"
#include "fichiers.h"
#include "liste_fichier.h"
#include "primitives.h"

namespace {

using namespace qv;

TableTaches table_de(int n, char graine) {
    TableTaches t;
    for (int i = 0; i < n; ++i) {
        t.ajouter(std::string(static_cast<std::size_t>(1 + i % 40), graine) + std::to_string(i),
                  45000 + i, i % 2, 44000);
    }
    return t;
}

std::string octets(const TableTaches& t) {
    const auto s = t.taches();
    return {reinterpret_cast<const char*>(s.data()), s.size_bytes()};
}

int enregistrer(const std::filesystem::path& liste, TableTaches&& t) {
    try {
        enregistrer_liste(liste, t);
        std::puts("ok");
        return 0;
    } catch (const ErreurES& e) {
        std::printf("erreur %d %s\n", e.code(), e.what());
    } catch (const std::exception& e) {
        std::printf("erreur 0 %s\n", e.what());
    }
    return 1;
}

// Loads the list into `t`, or prints why it could not.
bool charger_ou_dire(const std::filesystem::path& liste, TableTaches& t) {
    try {
        charger_liste(liste, t);
        return true;
    } catch (const std::exception& e) {
        std::printf("erreur au chargement %s\n", e.what());
        return false;
    }
}

// Another copy runs the same rounds on the same list at the same time.
// Rounds started at the same moments as the other copy's load the same list
// and save one after the other, the second merging: without them, the copy
// holding the lock would make many rounds while the other waits.
int rafale(const std::filesystem::path& liste, const std::string& prefixe, int tours,
           std::chrono::system_clock::time_point depart, std::chrono::milliseconds pas) {
    int fusions = 0;
    int occupees = 0;
    int perdus = 0;
    for (int tour = 0; tour < tours; ++tour) {
        std::this_thread::sleep_until(depart + tour * pas);
        try {
            TableTaches t;
            charger_liste(liste, t);
            t.ajouter(prefixe + std::to_string(tour), 45000 + tour, false, 44000);
            for (int essai = 0;; ++essai) {
                try {
                    fusions += enregistrer_liste(liste, t).fusion ? 1 : 0;
                    break;
                } catch (const ListeOccupee&) {
                    ++occupees;
                    if (essai == 20) throw;
                    ::usleep(static_cast<useconds_t>(2000 + std::rand() % 8000));
                }
            }
            // Only this copy removes its memos: none may be missing now.
            TableTaches relu;
            charger_liste(liste, relu);
            std::set<std::string> noms;
            for (const TTache& x : relu.taches()) noms.emplace(x.texte());
            for (int i = 0; i <= tour; ++i) {
                perdus += noms.contains(prefixe + std::to_string(i)) ? 0 : 1;
            }
        } catch (const ErreurES& e) {
            std::printf("erreur %d %d %s\n", tour, e.code(), e.what());
            return 1;
        } catch (const std::exception& e) {
            std::printf("erreur %d 0 %s\n", tour, e.what());
            return 1;
        }
    }
    std::printf("ok %d fusions %d occupees %d perdus %d\n", tours, fusions, occupees, perdus);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "produire" && argc == 5) {
        std::ofstream(argv[2], std::ios::binary)
            << octets(table_de(std::atoi(argv[3]), argv[4][0]));
        return 0;
    }
    if (mode == "ecrire" && argc == 5) {
        return enregistrer(argv[2], table_de(std::atoi(argv[3]), argv[4][0]));
    }
    if (mode == "charger" && argc == 7) {
        TableTaches t;
        bool reprise = false;
        bool ouvert = false;
        std::string erreur;
        try {
            {
                const Chargement c = charger_liste(argv[2], t);
                ouvert = c.ouverte;
                reprise = c.reprise;
            }
        } catch (const std::exception& e) {
            erreur = std::string(" erreur:") + e.what();
        }
        const std::string lu = octets(t);
        std::string quoi = "autre:" + std::to_string(t.nb_taches());
        if (!ouvert && t.nb_taches() == 0) {
            quoi = "absent";
        } else if (lu == octets(table_de(std::atoi(argv[3]), argv[4][0]))) {
            quoi = "A";
        } else if (lu == octets(table_de(std::atoi(argv[5]), argv[6][0]))) {
            quoi = "B";
        } else if (t.nb_taches() == 0) {
            quoi = "vide";
        }
        std::printf("%s%s%s%s\n", quoi.c_str(), reprise ? " reprise" : "",
                    t.lue_en_entier() ? "" : " partielle", erreur.c_str());
        return 0;
    }
    if (mode == "tirer" && argc == 8) {
        const pid_t pilote = static_cast<pid_t>(std::atol(argv[5]));
        const int renommage = std::atoi(argv[6]);
        const long delai = std::atol(argv[7]);
        int vus = 0;
        plateforme::injecter([&](plateforme::Appel a, int, std::size_t) {
            if (a == plateforme::Appel::renameat && ++vus == renommage) {
                std::thread([pilote, delai] {
                    if (delai > 0) ::usleep(static_cast<useconds_t>(delai));
                    ::kill(pilote, SIGKILL);
                }).detach();
            }
            return plateforme::Sort{};
        });
        const int r = enregistrer(argv[2], table_de(std::atoi(argv[3]), argv[4][0]));
        plateforme::injecter({});
        std::fflush(stdout);
        ::_exit(r);  // the killer thread may still sleep
    }
    if (mode == "couper" && argc == 7) {
        const pid_t pilote = static_cast<pid_t>(std::atol(argv[5]));
        const int pas = std::atoi(argv[6]);
        int faits = 0;
        bool suivant = false;  // the step's call returned: the next one sees the key pulled
        plateforme::injecter([&](plateforme::Appel a, int, std::size_t) {
            if (suivant) {
                ::kill(pilote, SIGKILL);
                std::printf("coupe %d\n", pas);
                std::fflush(stdout);
                ::_exit(0);
            }
            if ((a == plateforme::Appel::renameat || a == plateforme::Appel::unlinkat) &&
                ++faits == pas) {
                suivant = true;
            }
            return plateforme::Sort{};
        });
        const int r = enregistrer(argv[2], table_de(std::atoi(argv[3]), argv[4][0]));
        if (suivant) {
            ::kill(pilote, SIGKILL);
            std::printf("coupe %d\n", pas);
        }
        std::fflush(stdout);
        ::_exit(r);
    }
    if (mode == "famille" && argc == 3) {
        try {
            const plateforme::Dossier d(argv[2]);
            std::printf("%s %s\n", plateforme::systeme::type_de_systeme(d).c_str(),
                        plateforme::renomme_d_un_coup(d) ? "autre" : "fat");
        } catch (const std::exception& e) {
            std::printf("erreur %s\n", e.what());
            return 1;
        }
        return 0;
    }
    if (mode == "modifier" && argc == 3) {
        TableTaches t;
        if (!charger_ou_dire(argv[2], t)) return 1;
        t.ajouter("ajout", 45000, false, 45000);
        return enregistrer(argv[2], std::move(t));
    }
    if (mode == "rafale" && (argc == 5 || argc == 7)) {
        std::srand(static_cast<unsigned>(::getpid()));
        std::chrono::system_clock::time_point depart{};
        std::chrono::milliseconds pas{0};
        if (argc == 7) {
            depart = std::chrono::system_clock::time_point{
                std::chrono::milliseconds(std::atoll(argv[5]))};
            pas = std::chrono::milliseconds(std::atoll(argv[6]));
        }
        return rafale(argv[2], argv[3], std::atoi(argv[4]), depart, pas);
    }
    if (mode == "annonces" && argc == 3) {
        std::puts(plateforme::changements_annonces(argv[2]) ? "oui" : "non");
        return 0;
    }
    if (mode == "lister" && argc == 3) {
        TableTaches t;
        if (!charger_ou_dire(argv[2], t)) return 1;
        for (const TTache& x : t.taches())
            std::printf("%.*s\n", static_cast<int>(x.texte().size()), x.texte().data());
        return t.lue_en_entier() ? 0 : 1;
    }
    std::fputs("usage: voir l'en-tete de pilote_cle.cpp\n", stderr);
    return 2;
}
