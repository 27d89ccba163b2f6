// Conflict copies merged back from the files, beside the save of the same
// list in the same run: the clock time and the peak memory of each, in a
// process of its own. The peak is counted above what the process held
// before it started, against the list file's bytes.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "copies_conflit.h"
#include "file_proprietaire.h"
#include "liste_fichier.h"
#include "mesures.h"
#include "session.h"

namespace fs = std::filesystem;
using namespace qv;

namespace {

long pointe_ko() {
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    return r.ru_maxrss;
}

std::string octets(std::span<const TTache> t) {
    return {reinterpret_cast<const char*>(t.data()), t.size_bytes()};
}

// 30 copies, each the list in another order with one memo of its own: what
// a sync engine leaves when every computer added one while apart.
void poser_copies(const fs::path& dir, const fs::path& de, int copies) {
    TableTaches liste;
    charger_liste(de / "liste.dat", liste);
    std::vector<TTache> v(liste.taches().begin(), liste.taches().end());
    for (int c = 0; c < copies; ++c) {
        std::rotate(v.begin(), v.begin() + static_cast<long>(v.size() / 7), v.end());
        TTache propre = v.front();
        propre.stocker_libelle("Copie " + std::to_string(c));
        std::string b = octets(v) + octets(std::span(&propre, 1));
        char nom[96];
        std::snprintf(nom, sizeof nom, "liste.sync-conflict-20240102-%06d-ABCDEFG.dat", c);
        std::FILE* f = std::fopen((dir / nom).c_str(), "wb");
        std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
    }
}

// As the program does it: the list open in a session (the window's
// table), then the copies put beside it (renamed in from `dir`/attente)
// and taken back by a look. Peak above the start, the table included.
std::size_t dans_une_session(const fs::path& dir) {
    test::FileDuProprietaire proprietaire;
    SessionListe s(dir / "liste.dat", proprietaire.poster());
    const auto attendre = [&] {
        if (!proprietaire.attendre(s)) std::abort();
    };
    s.ouvrir([](SessionListe::Ouverture&) {});
    attendre();
    for (const auto& e : fs::directory_iterator(dir / "attente")) {
        fs::rename(e.path(), dir / e.path().filename());
    }
    std::size_t n = 0;
    s.regarder(false, [&](SessionListe::FinRegard& r) {
        for (const Evenement& e : r.evenements) n += e.nombre;
    });
    attendre();
    return n;
}

// In the child: one merge or one save, its time and the peak above the start.
int enfant(const std::string& quoi, const fs::path& dir) {
    const long avant = banc::resident_ko();
    const auto debut = banc::horloge::now();
    std::size_t n = 0;
    if (quoi == "session") {
        n = dans_une_session(dir);
    } else if (quoi == "reprise") {
        n = reprendre_copies(dir / "liste.dat", attente_verrou).de_copies;
    } else {
        TableTaches t;
        charger_liste(dir / "liste.dat", t);
        t.ajouter("Encore un", 0, false, 45000);
        enregistrer_liste(dir / "liste.dat", t);
        n = static_cast<std::size_t>(t.nb_taches());
    }
    std::printf("%.3f %ld %zu\n", banc::ms_depuis(debut), pointe_ko() - avant, n);
    return 0;
}

struct Mesure {
    double ms = 0;
    long ko = 0;
};

Mesure mesurer(const std::string& quoi, const fs::path& dir) {
    Mesure m;
    std::size_t n = 0;
    std::sscanf(banc::dans_un_programme_neuf({quoi, dir.string()}).c_str(), "%lf %ld %zu", &m.ms,
                &m.ko, &n);
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3) return enfant(argv[1], argv[2]);
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "bench-copies";
    constexpr int copies = 30;
    std::printf(
        "Conflict copies merged from the files (read, one pass each, write, read back), against "
        "the save of the same list (load, one memo added, write, flush, rename): median of 3, "
        "each in a new process; peak resident memory above the start, against the list's "
        "bytes\n");
    for (const int n : {100'000, 1'000'000}) {
        std::vector<double> reprise, sauve, pointes, pointes_sauve, plancher, session;
        for (int tour = 0; tour < 3; ++tour) {
            fs::remove_all(dir);
            fs::create_directories(dir);
            banc::ecrire_livre(dir / "liste.dat", n, 46000);
            const double fichier_ko = static_cast<double>(fs::file_size(dir / "liste.dat")) / 1024;
            const Mesure s = mesurer("enregistrer", dir);
            banc::ecrire_livre(dir / "liste.dat", n, 46000);
            poser_copies(dir, dir, copies);
            // The floor: every copy read once through a 1 MB buffer, then
            // deleted, as the merge must; the copies are made again after.
            const auto debut = banc::horloge::now();
            std::vector<char> tampon(1 << 20);
            for (const fs::path& c : copies_de_conflit(dir / "liste.dat")) {
                std::FILE* f = std::fopen(c.c_str(), "rb");
                while (std::fread(tampon.data(), 1, tampon.size(), f) > 0) {
                }
                std::fclose(f);
                fs::remove(c);
            }
            plancher.push_back(banc::ms_depuis(debut));
            poser_copies(dir, dir, copies);
            const Mesure r = mesurer("reprise", dir);
            // Again in a session beside the open list.
            banc::ecrire_livre(dir / "liste.dat", n, 46000);
            fs::create_directories(dir / "attente");
            poser_copies(dir / "attente", dir, copies);
            const Mesure ds = mesurer("session", dir);
            fs::remove_all(dir / "attente");
            session.push_back(static_cast<double>(ds.ko) / fichier_ko);
            sauve.push_back(s.ms);
            reprise.push_back(r.ms);
            pointes.push_back(static_cast<double>(r.ko) / fichier_ko);
            pointes_sauve.push_back(static_cast<double>(s.ko) / fichier_ko);
        }
        const double m_reprise = banc::mediane(reprise), m_sauve = banc::mediane(sauve),
                     m_plancher = banc::mediane(plancher);
        std::printf(
            "%9d memos, %d copies: merge %8.1f ms, save %7.1f ms, ratio %.2fx; reading and "
            "deleting the copies alone %7.1f ms (merge %.2fx that); peak %.2fx the file (the "
            "save's %.2fx); in the program, the list open and its copies arriving, %.2fx the "
            "file, the open list included\n",
            n, copies, m_reprise, m_sauve, m_reprise / m_sauve, m_plancher, m_reprise / m_plancher,
            banc::mediane(pointes), banc::mediane(pointes_sauve), banc::mediane(session));
    }
    fs::remove_all(dir);
    return 0;
}
