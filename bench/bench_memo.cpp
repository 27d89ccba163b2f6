// Memo book figures, each beside its baseline measured in the same run:
// the load against read() of the same file (into memory got as the table
// gets its own, into fresh ordinary pages, into memory already touched),
// steady and first in a new process; the reminder text against one pass
// that only counts the due memos; the saves of a table with a base (over
// an unchanged file, and a merge with another copy's save) against the old
// save of a table without one and against write + fsync + rename + folder
// fsync; the table's memory per memo; the merge of thirty conflict copies
// in one pass each against the old merge that built a table of the list
// for every copy, and against one digest pass over the copies' records.
//
//   bench_memo [directory]   (default: ./bench-memo, on a real disk for fsync)

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "dates.h"
#include "fusion.h"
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

// The list as the book was written, put back under the list's name from a
// link kept to it: no bytes written, the folder synced so that the next
// save's own folder fsync carries nothing of this.
void remettre_livre(const fs::path& dir) {
    const fs::path lien = dir / "livre.lien";
    fs::remove(lien);
    fs::create_hard_link(dir / "livre.dat", lien);
    fs::rename(lien, dir / "liste.dat");
#ifndef _WIN32
    const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(d);
    ::close(d);
#endif
}

// A table holding `taches` that was never read from nor written to its
// file, in memory got as the load gets it: its save is the old one, the
// table written without a look at the file.
void remplir_sans_base(qv::TableTaches& table, std::span<const qv::TTache> taches) {
    table.liberer();
    const std::size_t n = taches.size();
    table.reserver(n + n / 32 + 64);
    const std::span<qv::TTache> libre = table.reserve_libre();
    if (libre.size_bytes() >= (std::size_t{16} << 20)) {
        qv::plateforme::preparer_memoire(libre.data(), libre.size_bytes());
    }
    const std::span<qv::TTache> zone = table.preparer_fin(n);
    std::memcpy(zone.data(), taches.data(), taches.size_bytes());
    table.valider_fin(n);
}

// Heap bytes in use, where the C library tells them.
long long tas_utilise() {
#ifdef __GLIBC__
    const struct mallinfo2 m = ::mallinfo2();
    return static_cast<long long>(m.uordblks + m.hblkhd);
#else
    return -1;
#endif
}

[[noreturn]] void arreter(const char* pourquoi) {
    std::fprintf(stderr, "bench_memo: %s\n", pourquoi);
    std::exit(1);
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

// The merge of a conflict copy as it was before the one-pass merge: a
// table of the list's records built anew for every copy, the list copied
// whole into the result. The copy comes in pieces, its records in their
// order; `tas_max` gets the most heap it held (its table and both lists).
qv::VecteurTaches fusion_copie_par_table(std::span<const qv::TTache> liste,
                                         std::span<const std::span<const qv::TTache>> copie,
                                         long long& tas_max) {
    const auto octets = [](const qv::TTache& t) {
        return std::string_view(reinterpret_cast<const char*>(&t), sizeof t);
    };
    const long long tas_avant = tas_utilise();
    std::size_t taille_copie = 0;
    for (const auto& morceau : copie) taille_copie += morceau.size();
    std::unordered_map<std::string_view, std::size_t> deja;
    deja.reserve(liste.size());
    for (const qv::TTache& t : liste) ++deja[octets(t)];
    qv::VecteurTaches r;
    const std::size_t n = liste.size() + taille_copie;
    r.reserve(n + n / 32 + 64);
    qv::plateforme::preparer_memoire(r.data(), r.capacity() * sizeof(qv::TTache));
    r.insert(r.end(), liste.begin(), liste.end());
    for (const auto& morceau : copie) {
        for (const qv::TTache& t : morceau) {
            const auto i = deja.find(octets(t));
            if (i == deja.end() || i->second == 0) {
                r.push_back(t);
            } else {
                --i->second;
            }
        }
    }
    tas_max = std::max(tas_max, tas_utilise() - tas_avant);
    return r;
}

// Thirty conflict copies of a list of n memos, each the list in its order
// with one record in a thousand changed, or the list shuffled, then five
// records of its own: merged in one pass each, streamed in 1 MB blocks,
// against the old merge and against one digest pass over the same records.
// The old merge costs the same for every copy: at a million memos it runs
// over the first six only, its time counted five times.
void mesurer_copies_de_conflit(std::span<const qv::TTache> livre) {
    const std::size_t n = livre.size();
    constexpr int nb_copies = 30;
    const int nb_anciennes = n >= 1000000 ? 6 : nb_copies;
    std::vector<qv::TTache> dans_l_ordre(livre.begin(), livre.end());
    for (std::size_t i = 0; i < n; i += 1000) dans_l_ordre[i].date_expiration += 1;
    std::vector<qv::TTache> melangee(livre.begin(), livre.end());
    std::mt19937_64 alea(n);  // the same order in every run
    std::shuffle(melangee.begin(), melangee.end(), alea);
    std::vector<std::vector<qv::TTache>> propres(nb_copies);
    for (int k = 0; k < nb_copies; ++k) {
        qv::TableTaches t;
        for (int j = 0; j < 5; ++j) {
            t.ajouter("Copie " + std::to_string(k) + ", m\xE9mo " + std::to_string(j), 45400, true,
                      45000);
        }
        propres[static_cast<std::size_t>(k)].assign(t.taches().begin(), t.taches().end());
    }
    const auto copie = [&](int k) {
        return std::array<std::span<const qv::TTache>, 2>{
            k % 2 == 0 ? std::span<const qv::TTache>(dans_l_ordre) : melangee,
            propres[static_cast<std::size_t>(k)]};
    };
    constexpr std::size_t bloc = (std::size_t{1} << 20) / sizeof(qv::TTache);

    // The list at its exact size, so that the records added make it grow.
    qv::VecteurTaches liste;
    const auto remettre_liste = [&] {
        qv::VecteurTaches l;
        l.reserve(n);
        l.insert(l.end(), livre.begin(), livre.end());
        liste.swap(l);
    };
    std::size_t ajoutes = 0, octets_table = 0, octets_ensemble = 0;
    long long tas_ancien = 0;
    std::string octets_fusion, octets_ancien;
    const int repetitions = n >= 1000000 ? 3 : n >= 100000 ? 5 : 11;
    const auto e = en_alternance_prepare(
        repetitions,
        {
            {remettre_liste,
             [&] {
                 qv::FusionCopies fusion(liste);
                 ajoutes = 0;
                 for (int k = 0; k < nb_copies; ++k) {
                     if (k != 0) fusion.commencer_copie();
                     for (const auto morceau : copie(k)) {
                         for (std::size_t i = 0; i < morceau.size(); i += bloc) {
                             fusion.ajouter(morceau.subspan(i, std::min(bloc, morceau.size() - i)));
                         }
                     }
                     ajoutes += fusion.ajoutes_copie();
                     if (k + 1 == nb_anciennes) {
                         octets_fusion.assign(reinterpret_cast<const char*>(liste.data()),
                                              liste.size() * sizeof(qv::TTache));
                     }
                 }
                 octets_table = fusion.octets_table_max();
                 octets_ensemble = fusion.octets_max();
             }},
            {remettre_liste,
             [&] {
                 qv::VecteurTaches l = std::move(liste);
                 for (int k = 0; k < nb_anciennes; ++k) {
                     const auto c = copie(k);
                     l = fusion_copie_par_table(l, c, tas_ancien);
                 }
                 octets_ancien.assign(reinterpret_cast<const char*>(l.data()),
                                      l.size() * sizeof(qv::TTache));
             }},
            {[] {},
             [&] {
                 qv::CalculEmpreinte calcul;
                 for (int k = 0; k < nb_copies; ++k) {
                     for (const auto morceau : copie(k)) calcul.ajouter(morceau);
                 }
                 volatile std::uint64_t a = calcul.resultat().a;
                 (void)a;
             }},
        });
    if (octets_fusion != octets_ancien) arreter("the two merges of conflict copies differ");
    qv::VecteurTaches().swap(liste);
    const double octets_liste = static_cast<double>(n * sizeof(qv::TTache));
    const double ancien_ms = e[1].ms * nb_copies / nb_anciennes;
    const double ancien_cpu = e[1].cpu * nb_copies / nb_anciennes;
    std::printf("  %d conflict copies, %zu records added, clock and processor times:\n", nb_copies,
                ajoutes);
    std::printf("  %-47s %9.2f ms  cpu %7.2f ms  %.1f ns/record\n", "merge, one pass a copy",
                e[0].ms, e[0].cpu, e[0].ms * 1e6 / (static_cast<double>(n) * nb_copies));
    std::printf("      (the list hashed once, each copy streamed in 1 MB blocks)\n");
    std::printf("    %-45s %9.2f ms  cpu %7.2f ms  old/this %6.2f\n",
                "old: a table of the list for every copy", ancien_ms, ancien_cpu,
                ancien_ms / e[0].ms);
    if (nb_anciennes != nb_copies) {
        std::printf("      (over the first %d copies, the time counted %d times)\n", nb_anciennes,
                    nb_copies / nb_anciennes);
    }
    std::printf("    %-45s %9.2f ms  cpu %7.2f ms  this/floor %5.2f\n",
                "floor: one digest pass over the copies", e[2].ms, e[2].cpu,
                e[2].ms > 0 ? e[0].ms / e[2].ms : 0.0);
    std::printf(
        "  merge memory, against the list's %.1f MB: table %.2fx at most, list and table "
        "%.2fx at most\n",
        octets_liste / 1e6, static_cast<double>(octets_table) / octets_liste,
        static_cast<double>(octets_ensemble) / octets_liste);
    std::printf(
        "      (the list at its exact size beforehand: it grew, old and new side by side)\n");
    if (tas_ancien >= 0) {
        std::printf("    old: heap %.2fx the list at the end of a copy (its table, both lists)\n",
                    static_cast<double>(tas_ancien) / octets_liste);
    }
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
        // Kept under a second name, to put the list back as written.
        fs::remove(dir / "livre.dat");
        fs::create_hard_link(liste, dir / "livre.dat");
        lecture_simple(liste);  // the file in the page cache, as after a first start

        const long avant = resident_ko();
        auto premiere = std::make_unique<qv::TableTaches>();
        qv::charger_liste(liste, *premiere);
        const double rss = static_cast<double>(resident_ko() - avant) * 1024.0 / n;
        const double octets =
            static_cast<double>(premiere->octets_reserves() + sizeof(qv::TableTaches)) /
            static_cast<double>(n);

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

        // The saves of a table with a base, each of n + 1 records, against
        // the old save of the same records and the floor; before each, the
        // list is the book again and the tables are loaded afresh.
        const auto memo = [&](qv::TableTaches& table, const char* libelle) {
            table.ajouter(libelle, aujourdhui + 5, true, aujourdhui);
        };
        std::vector<qv::TTache> livre_plus_un(octets_table.begin(), octets_table.end());
        {
            qv::TableTaches une;
            memo(une, "M\xE9mo ajout\xE9 ici");
            livre_plus_un.push_back(une[0]);
        }
        const std::size_t octets_plus_un = livre_plus_un.size() * sizeof(qv::TTache);
        qv::TableTaches sans_base, ici, autre;
        long long suivi = 0;  // heap taken by one memo added after a load
        const auto recharger = [&](qv::TableTaches& table) {
            table.liberer();
            qv::charger_liste(liste, table);
        };
        const auto e = en_alternance_prepare(
            repetitions,
            {
                {[&] {
                     remettre_livre(dir);
                     remplir_sans_base(sans_base, livre_plus_un);
                 },
                 [&] { qv::enregistrer_liste(liste, sans_base); }},
                {[&] {
                     remettre_livre(dir);
                     recharger(ici);
                     const long long tas_avant = tas_utilise();
                     memo(ici, "M\xE9mo ajout\xE9 ici");
                     suivi = tas_utilise() - tas_avant;
                 },
                 [&] {
                     if (qv::enregistrer_liste(liste, ici).fusion) arreter("unexpected merge");
                 }},
                {[&] {
                     remettre_livre(dir);
                     recharger(ici);
                     recharger(autre);
                     memo(autre, "M\xE9mo de l'autre copie");
                     if (qv::enregistrer_liste(liste, autre).fusion) arreter("unexpected merge");
                     memo(ici, "M\xE9mo ajout\xE9 ici");
                     ici.supprimer(n / 2);
                 },
                 [&] {
                     if (!qv::enregistrer_liste(liste, ici).fusion) arreter("no merge");
                     if (ici.nb_taches() != n + 1) arreter("merge of the wrong size");
                 }},
                {[] {}, [&] { ecriture_simple(dir, livre_plus_un.data(), octets_plus_un); }},
            });
        sans_base.liberer();
        ici.liberer();
        autre.liberer();

        std::printf("\n%d memos, file %.1f MB, %zu due\n", n, n * 80.0 / 1e6, dus);
        auto ligne = [](const char* quoi, double ms) {
            std::printf("  %-47s %9.2f ms\n", quoi, ms);
        };
        auto base = [](const char* quoi, double ms, const char* rapport, double valeur) {
            std::printf("    %-45s %9.2f ms  %s %5.2f\n", quoi, ms, rapport, valeur);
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
        ligne("save of the table as loaded, file unchanged", s[0]);
        base("write + fsync + rename + folder fsync", s[1], "save/this ", s[0] / s[1]);
        std::printf("  saves of %d records, clock and processor times:\n", n + 1);
        auto sauvegarde = [&](const char* libelle, const char* detail, Temps temps) {
            std::printf(
                "  %-47s %9.2f ms  cpu %7.2f ms  /old save %5.2f  cpu %5.2f  /floor %5.2f\n",
                libelle, temps.ms, temps.cpu, temps.ms / e[0].ms, temps.cpu / e[0].cpu,
                temps.ms / e[3].ms);
            std::printf("      (%s)\n", detail);
        };
        std::printf("  %-47s %9.2f ms  cpu %7.2f ms\n", "old save: a table without a base", e[0].ms,
                    e[0].cpu);
        std::printf(
            "      (temp written + fsync + renames + folder fsync, then the table's digest "
            "as its base)\n");
        sauvegarde("save over an unchanged file, one memo added",
                   "lock, file read and its digest checked against the base, then the old save",
                   e[1]);
        sauvegarde("merge: one added, one removed, another saved",
                   "lock, file read and digested, merge, the merge written as the old save, the "
                   "table replaced by it and digested",
                   e[2]);
        std::printf("  %-47s %9.2f ms  cpu %7.2f ms\n", "floor: write + fsync + rename + fsync",
                    e[3].ms, e[3].cpu);
        std::printf(
            "      (one write() of the records to a new file, its fsync, one rename, "
            "the folder's fsync)\n");
        std::printf("  memory: %.1f bytes/memo reserved, %.1f bytes/memo resident after a load\n",
                    octets, rss);
        if (suivi >= 0) {
            std::printf(
                "  changes since the base: %.3f bytes/memo (heap taken by one memo added "
                "after a load)\n",
                static_cast<double>(suivi) / n);
        }
        mesurer_copies_de_conflit(premiere->taches());
    }
    fs::remove_all(dir);
    return 0;
}
