// The history's costs in the program's own file operations, printed, never
// asserted, each beside the same operation without the history
// (Histoire::ignoree: the program before it) on the same files in the same
// run, and beside a floor. At 1,000,000 memos by default: a save of five
// changes with the history against the save without it; a conflict copy
// merged against the base the history knows against the union of the same
// files; the peak memory of each, in a new process (the table loaded, the
// peak then reset, the operation run); and the history's file after
// 10,000 saves of 5 changes each through the save, on a list of 1,000
// memos (its cap is then the smallest).
//
//   bench_synchro [directory] [memos] [versions] [saves]
//   (default: ./bench-synchro on a real disk for fsync, 1000000, 10000
//    versions in the history before the measures, 10000 saves)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "dates.h"
#include "historique.h"
#include "journal.h"
#include "liste_fichier.h"
#include "mesures.h"

namespace fs = std::filesystem;
using namespace qv::banc;

namespace {

const char* const copie_nom = "liste.sync-conflict-20270103-120000-ABCDEFG.dat";

[[noreturn]] void arreter(const std::string& pourquoi) {
    std::fprintf(stderr, "stopped: %s\n", pourquoi.c_str());
    std::exit(1);
}

double mo(std::size_t octets) { return static_cast<double>(octets) / 1e6; }

double aujourdhui() { return *qv::depuis_civile(2024, 3, 10); }

qv::TTache nouveau_memo(std::uint64_t k) {
    qv::TTache t;
    std::memset(&t, 0, sizeof t);
    t.stocker_libelle("M\xE9mo ajout\xE9 " + std::to_string(k));
    t.date_creation = aujourdhui();
    t.date_expiration = aujourdhui() + 30;
    t.verifier_date = 1;
    return t;
}

void synchroniser_dossier(const fs::path& dir) {
    const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(d);
    ::close(d);
}

// Writes `octets` under `nom` as a save writes it: a new file, its fsync,
// one rename, the folder's fsync.
void ecrire_comme_une_sauvegarde(const fs::path& dir, const std::string& nom, const void* octets,
                                 std::size_t n) {
    const fs::path temp = dir / (nom + ".tmp");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    std::size_t ecrits = 0;
    while (ecrits < n) {
        const ssize_t r = ::write(fd, static_cast<const char*>(octets) + ecrits, n - ecrits);
        if (r <= 0) break;
        ecrits += static_cast<std::size_t>(r);
    }
    ::fsync(fd);
    ::close(fd);
    ::rename(temp.c_str(), (dir / nom).c_str());
    synchroniser_dossier(dir);
}

void ecrire_fichier(const fs::path& chemin, const void* octets, std::size_t n) {
    std::ofstream f(chemin, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char*>(octets), static_cast<std::streamsize>(n));
    if (!f) arreter("cannot write " + chemin.string());
}

std::vector<std::uint8_t> lire_fichier(const fs::path& chemin) {
    if (!fs::is_regular_file(chemin)) arreter("no file " + chemin.string());
    std::vector<std::uint8_t> o(taille_de(chemin));
    if (lire_dans(chemin, reinterpret_cast<char*>(o.data()), o.size()) != o.size())
        arreter("cannot read " + chemin.string());
    return o;
}

// A state of the folder kept aside, put back before each run as fresh
// files of one link each (what a sync engine leaves), everything on the
// disk before the run starts: no run's fsync carries another's writes.
struct Dossier {
    fs::path dir;
    fs::path liste() const { return dir / "liste.dat"; }
    fs::path historique() const { return dir / qv::nom_historique("liste.dat"); }
    fs::path copie() const { return dir / copie_nom; }
    fs::path garde(const std::string& nom) const { return dir / "garde" / nom; }

    void poser(const std::string& liste, const std::string& historique,
               const std::string& copie = {}) const {
        for (const fs::directory_entry& e : fs::directory_iterator(dir))
            if (e.is_regular_file()) fs::remove(e.path());
        fs::copy_file(garde(liste), this->liste());
        fs::copy_file(garde(historique), this->historique());
        if (!copie.empty()) fs::copy_file(garde(copie), this->copie());
        ::sync();
    }
};

// A version's content from its parent's, through what changed: the sum of
// the records' hashes, modulo 2^128.
qv::Contenu plus(qv::Contenu c, const qv::Contenu& x, bool retire) {
    const std::uint64_t bas = retire ? c.bas - x.bas : c.bas + x.bas;
    const std::uint64_t retenue = retire ? (c.bas < x.bas) : (bas < c.bas);
    c.haut = retire ? c.haut - x.haut - retenue : c.haut + x.haut + retenue;
    c.bas = bas;
    c.nombre = retire ? c.nombre - x.nombre : c.nombre + x.nombre;
    return c;
}

// The child of `parent` (the list `liste`, changed in place): two of the
// newest memos removed (from `loin` records before the end on), three
// added, as a day's use of the book does.
qv::Version enfant(const qv::Version& parent, qv::VecteurTaches& liste, std::uint64_t& suivant,
                   long loin = 0) {
    qv::Changement c;
    c.parent = parent.nom;
    for (int k = 0; k < 2; ++k) {
        const auto i = liste.end() - 1 - loin -
                       static_cast<long>((suivant * 7 + static_cast<std::uint64_t>(k)) % 40);
        c.retires.push_back(*i);
        liste.erase(i);
    }
    std::sort(c.retires.begin(), c.retires.end(), [](const qv::TTache& a, const qv::TTache& b) {
        return std::memcmp(&a, &b, sizeof a) < 0;
    });
    for (int k = 0; k < 3; ++k) c.ajoutes.push_back(liste.emplace_back(nouveau_memo(suivant++)));
    qv::Version v;
    v.nom = qv::nommer(liste);
    v.contenu =
        plus(plus(parent.contenu, qv::contenu(c.retires), true), qv::contenu(c.ajoutes), false);
    v.generation = parent.generation + 1;
    v.changements.push_back(std::move(c));
    return v;
}

// The folder's states: "a" the book after `versions` saves of five
// changes each, with their history pruned as the program prunes it; "s"
// and "r" two children of "a" saved apart (a conflict copy), with a
// history that knows both.
struct Etats {
    std::size_t memos_a = 0;
    std::size_t versions_a = 0;
    std::size_t octets_a = 0;
};

Etats preparer(const Dossier& d, int memos, int versions) {
    fs::create_directories(d.garde(""));
    ecrire_livre(d.liste(), memos, aujourdhui());
    qv::VecteurTaches liste(taille_de(d.liste()) / sizeof(qv::TTache));
    lire_dans(d.liste(), reinterpret_cast<char*>(liste.data()), liste.size() * sizeof(qv::TTache));
    qv::Historique h;
    qv::Version v = qv::nouvelle_version(h, liste, {});
    std::uint64_t suivant = 0;
    const auto debut = horloge::now();
    for (int k = 0; k < versions; ++k) {
        qv::Version w = enfant(v, liste, suivant);
        h.ajouter(std::move(v));
        v = std::move(w);
    }
    if (!(v.contenu == qv::contenu(liste))) arreter("the versions' contents went wrong");
    const qv::Version a = v;
    h.ajouter(std::move(v));
    h.elaguer();
    const auto octets_a = qv::ecrire_historique(h);
    ecrire_fichier(d.garde("a.dat"), liste.data(), liste.size() * sizeof(qv::TTache));
    ecrire_fichier(d.garde("a.jnl"), octets_a.data(), octets_a.size());
    Etats e{liste.size(), h.taille(), octets_a.size()};
    // Apart: neither removes what the other does.
    for (const auto& [cote, loin] : {std::pair{"s", 0L}, std::pair{"r", 100L}}) {
        qv::VecteurTaches l = liste;
        suivant += 1000;
        qv::Version w = enfant(a, l, suivant, loin);
        ecrire_fichier(d.garde(std::string(cote) + ".dat"), l.data(),
                       l.size() * sizeof(qv::TTache));
        h.ajouter(std::move(w));
    }
    const auto octets_sr = qv::ecrire_historique(h);
    ecrire_fichier(d.garde("sr.jnl"), octets_sr.data(), octets_sr.size());
    std::printf("  (the history made in %.1f s)\n", ms_depuis(debut) / 1000);
    return e;
}

// The save measured: five changes since the load (two removed, three added).
void changer_cinq(qv::TableTaches& table) {
    const int n = table.nb_taches();
    table.supprimer(n / 3);
    table.supprimer(2 * n / 3);
    for (int k = 0; k < 3; ++k)
        table.ajouter("M\xE9mo du jour " + std::to_string(k), aujourdhui() + 5, true, aujourdhui());
}

qv::Histoire histoire(const std::string& quoi) {
    return quoi.ends_with("-tenue") ? qv::Histoire::tenue : qv::Histoire::ignoree;
}

// One operation in this new process, the table loaded and the peak reset
// just before it: prints the resident memory before, and the peak, in MiB.
int une_pointe(const std::string& quoi, const fs::path& dir) {
    const Dossier d{dir};
    qv::TableTaches table;
    qv::charger_liste(d.liste(), table);
    const bool sauvegarde = quoi.starts_with("enregistrer");
    if (sauvegarde) changer_cinq(table);
    {
        std::ofstream f("/proc/self/clear_refs");
        f << "5";
    }
    const auto mio = [](const char* champ) {
        std::ifstream f("/proc/self/status");
        std::string ligne;
        while (std::getline(f, ligne))
            if (ligne.rfind(champ, 0) == 0) return std::atof(ligne.c_str() + 6) / 1024;
        return -1.0;
    };
    const double avant = mio("VmRSS:");
    if (sauvegarde) {
        qv::enregistrer_liste(d.liste(), table, qv::attente_verrou, histoire(quoi));
    } else {
        qv::reprendre_copies(d.liste(), qv::attente_verrou, {}, nullptr, qv::marge_copie,
                             table.taches(), histoire(quoi));
    }
    std::printf("%.3f %.3f\n", avant, mio("VmHWM:"));
    return 0;
}

struct Pointe {
    double avant = 0, pointe = 0;
};

// The median of three new processes for each, taken in turn.
std::vector<Pointe> pointes(const Dossier& d, const std::vector<std::string>& quoi,
                            const std::vector<std::function<void()>>& poser) {
    std::vector<std::vector<Pointe>> p(quoi.size());
    for (int r = 0; r < 3; ++r) {
        for (std::size_t i = 0; i < quoi.size(); ++i) {
            poser[i]();
            Pointe x;
            if (std::sscanf(dans_un_programme_neuf({"--pointe", quoi[i], d.dir.string()}).c_str(),
                            "%lf %lf", &x.avant, &x.pointe) != 2)
                arreter("no figure from " + quoi[i]);
            p[i].push_back(x);
        }
    }
    std::vector<Pointe> m;
    for (auto& v : p) {
        std::sort(v.begin(), v.end(),
                  [](const Pointe& a, const Pointe& b) { return a.pointe < b.pointe; });
        m.push_back(v[1]);
    }
    return m;
}

void ligne(const char* quoi, const Temps& t, const Temps& ancien, const Temps& plancher) {
    std::printf("  %-44s %9.2f ms  cpu %7.2f ms  /without %5.2f  cpu %5.2f  /floor %5.2f\n", quoi,
                t.ms, t.cpu, t.ms / ancien.ms, t.cpu / ancien.cpu, t.ms / plancher.ms);
}

void pointe(const char* quoi, const Pointe& p, const Pointe& ancien) {
    std::printf(
        "  %-44s before %7.1f  peak %7.1f MiB (+%6.1f)  /without: peak %5.2f, above "
        "before %5.2f\n",
        quoi, p.avant, p.pointe, p.pointe - p.avant, p.pointe / ancien.pointe,
        (p.pointe - p.avant) / std::max(0.1, ancien.pointe - ancien.avant));
}

void sauvegardes_et_copies(const Dossier& d, int memos, int versions) {
    std::printf("%d memos, %d saves of five changes before (median of 11 runs taken in turn):\n",
                memos, versions);
    const Etats e = preparer(d, memos, versions);
    const std::size_t cap = qv::plafond_historique(e.memos_a);
    std::printf("  history: %zu versions kept, %.2f MB (cap for this list %.2f MB); list %.1f MB\n",
                e.versions_a, mo(e.octets_a), mo(cap), mo(e.memos_a * sizeof(qv::TTache)));

    // (a) The save.
    qv::TableTaches table;
    const auto charger = [&] {
        d.poser("a.dat", "a.jnl");
        table.liberer();
        qv::charger_liste(d.liste(), table);
        changer_cinq(table);
    };
    const auto sauver = [&](qv::Histoire h) {
        return [&table, &d, h] {
            if (qv::enregistrer_liste(d.liste(), table, qv::attente_verrou, h).fusion)
                arreter("unexpected merge");
        };
    };
    std::vector<qv::TTache> apres;
    {
        charger();
        apres.assign(table.taches().begin(), table.taches().end());
    }
    std::vector<std::uint8_t> jnl = lire_fichier(d.garde("a.jnl"));
    const auto s = en_alternance_prepare(
        11, {{charger, sauver(qv::Histoire::tenue)},
             {charger, sauver(qv::Histoire::ignoree)},
             {[] {},
              [&] {
                  ecrire_comme_une_sauvegarde(d.dir, "plancher.dat", apres.data(),
                                              apres.size() * sizeof(qv::TTache));
              }},
             {[] {},
              [&] {
                  ecrire_comme_une_sauvegarde(d.dir, "plancher.jnl", jnl.data(), jnl.size());
                  ecrire_comme_une_sauvegarde(d.dir, "plancher.dat", apres.data(),
                                              apres.size() * sizeof(qv::TTache));
              }}});
    d.poser("a.dat", "a.jnl");
    charger();
    qv::enregistrer_liste(d.liste(), table, qv::attente_verrou, qv::Histoire::tenue);
    const std::size_t jnl_apres = taille_de(d.historique());
    const std::size_t versions_apres =
        qv::lire_historique(lire_fichier(d.historique())).historique.taille();
    if (versions_apres <= e.versions_a / 2) arreter("the save did not keep the history");

    // (b) The conflict copy: the list "s", the copy "r", both children of
    // the history's newest; the table holds "s", as after a load.
    const auto poser_copie = [&] {
        d.poser("s.dat", "sr.jnl", "r.dat");
        table.liberer();
        qv::charger_liste(d.liste(), table);
    };
    bool reunion_tenue = false;
    const auto reprendre = [&](qv::Histoire h, bool* reunion) {
        return [&table, &d, h, reunion] {
            const auto r = qv::reprendre_copies(d.liste(), qv::attente_verrou, {}, nullptr,
                                                qv::marge_copie, table.taches(), h);
            if (reunion) *reunion = r.reunion;
            if (fs::exists(d.copie())) arreter("the copy was not taken back");
        };
    };
    const std::vector<std::uint8_t> octets_s = lire_fichier(d.garde("s.dat"));
    std::vector<char> lus(octets_s.size() * 2 + 160);
    const auto c = en_alternance_prepare(
        11, {{poser_copie, reprendre(qv::Histoire::tenue, &reunion_tenue)},
             {poser_copie, reprendre(qv::Histoire::ignoree, nullptr)},
             {poser_copie, [&] {
                  // Both files read, the merge (one record more) written.
                  const std::size_t a = lire_dans(d.liste(), lus.data(), lus.size());
                  lire_dans(d.copie(), lus.data() + a, lus.size() - a);
                  ecrire_comme_une_sauvegarde(d.dir, "plancher.dat", lus.data(),
                                              a + sizeof(qv::TTache));
              }}});
    poser_copie();
    reprendre(qv::Histoire::tenue, &reunion_tenue)();
    const std::size_t trois_voies = taille_de(d.liste()) / sizeof(qv::TTache);
    poser_copie();
    reprendre(qv::Histoire::ignoree, nullptr)();
    const std::size_t reunion = taille_de(d.liste()) / sizeof(qv::TTache);
    table.liberer();
    if (reunion_tenue || trois_voies != e.memos_a + 2 || reunion != e.memos_a + 6)
        arreter("the merges are not what their bases give: " + std::to_string(trois_voies) +
                " and " + std::to_string(reunion) + " records for " + std::to_string(e.memos_a));

    // (c) Peaks, each in a new process.
    const auto poser_a = [&] { d.poser("a.dat", "a.jnl"); };
    const auto poser_sr = [&] { d.poser("s.dat", "sr.jnl", "r.dat"); };
    const auto p = pointes(
        d, {"enregistrer-tenue", "enregistrer-ignoree", "reprendre-tenue", "reprendre-ignoree"},
        {poser_a, poser_a, poser_sr, poser_sr});

    std::printf("  save of five changes, file unchanged since the load:\n");
    ligne("with the history", s[0], s[1], s[2]);
    std::printf(
        "      (lock, list read and checked, the history read, a version added, the "
        "history written, then the list; the history %.2f MB, %zu versions after)\n",
        mo(jnl_apres), versions_apres);
    ligne("without (today's save)", s[1], s[1], s[2]);
    std::printf("  %-44s %9.2f ms  cpu %7.2f ms\n", "floor: the list written", s[2].ms, s[2].cpu);
    std::printf(
        "      (one write() of the records to a new file, its fsync, one rename, the "
        "folder's fsync)\n");
    std::printf("  %-44s %9.2f ms  cpu %7.2f ms  with the history /this %5.2f\n",
                "floor: the history, then the list written", s[3].ms, s[3].cpu, s[0].ms / s[3].ms);
    std::printf("  conflict copy taken back (list and copy each 2 removed, 3 added apart):\n");
    ligne("merged against the base the history knows", c[0], c[1], c[2]);
    std::printf("      (%zu records: what either deleted stays deleted)\n", trois_voies);
    ligne("union (today's merge)", c[1], c[1], c[2]);
    std::printf("      (%zu records: both deletions back)\n", reunion);
    std::printf("  %-44s %9.2f ms  cpu %7.2f ms\n", "floor: both read, the merge written", c[2].ms,
                c[2].cpu);
    std::printf(
        "      (read() of the list and the copy, one write() of the list's records "
        "and one more to a new file, its fsync, one rename, the folder's fsync)\n");
    std::printf(
        "  peak memory in a new process, the table loaded (\"before\"; the floor any "
        "operation adds to), median of 3:\n");
    pointe("save with the history", p[0], p[1]);
    pointe("save without", p[1], p[1]);
    pointe("copy merged against the known base", p[2], p[3]);
    pointe("copy merged as a union", p[3], p[3]);
}

// The history's file after `saves` saves of five changes each through the
// save itself, the table kept as a session keeps it.
void apres_des_sauvegardes(const fs::path& dir, int saves) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path liste = dir / "liste.dat";
    ecrire_livre(liste, 1000, aujourdhui());
    qv::TableTaches table;
    qv::charger_liste(liste, table);
    const auto debut = horloge::now();
    for (int s = 0; s < saves; ++s) {
        const int n = table.nb_taches();
        table.supprimer((s * 7) % n);
        table.supprimer((s * 13) % (n - 1));
        for (int k = 0; k < 3; ++k)
            table.ajouter("M\xE9mo " + std::to_string(s) + "." + std::to_string(k),
                          aujourdhui() + 5, true, aujourdhui());
        qv::enregistrer_liste(liste, table, qv::attente_verrou, qv::Histoire::tenue);
    }
    const double ms = ms_depuis(debut);
    const fs::path jnl = dir / qv::nom_historique("liste.dat");
    const auto octets = lire_fichier(jnl);
    const qv::LectureHistorique l = qv::lire_historique(octets);
    const std::size_t cap = qv::plafond_historique(taille_de(liste) / sizeof(qv::TTache));
    std::printf(
        "history after %d saves of 5 changes (2 removed, 3 added) through the save, a "
        "list of 1,000 memos (%d at the end):\n",
        saves, table.nb_taches());
    std::printf(
        "  %zu bytes (%.2f MB; cap for this list %.2f MB), %zu versions kept, %s; "
        "%.2f ms a save\n",
        octets.size(), mo(octets.size()), mo(cap), l.historique.taille(),
        l.etat == qv::EtatHistorique::intact ? "read back whole" : "NOT read back whole",
        ms / saves);
    fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--pointe") return une_pointe(argv[2], argv[3]);
    const fs::path dir = argc > 1 ? fs::absolute(argv[1]) : fs::current_path() / "bench-synchro";
    const int memos = argc > 2 ? std::atoi(argv[2]) : 1'000'000;
    const int versions = argc > 3 ? std::atoi(argv[3]) : 10'000;
    const int saves = argc > 4 ? std::atoi(argv[4]) : 10'000;
    fs::remove_all(dir);
    fs::create_directories(dir / "liste");
    sauvegardes_et_copies(Dossier{dir / "liste"}, memos, versions);
    apres_des_sauvegardes(dir / "petite", saves);
    fs::remove_all(dir);
    return 0;
}
