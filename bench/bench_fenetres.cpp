// The main window with a large book, on Qt's offscreen platform: the first
// activation up to a drawn list against the memo book's own load of the
// same file, the resident memory against an empty book, and the time of
// each command in the window.
//
//   bench_fenetres [memos] [directory]   (default: 1000000, ./bench-fenetres)

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "U_apropos.h"
#include "U_maitre.h"
#include "U_saisie.h"
#include "couche.h"
#include "dates.h"
#include "demarrage.h"
#include "liste_fichier.h"
#include "mesures.h"
#include "plateforme_interne.h"
#include "programme.h"

namespace fs = std::filesystem;
using namespace qv::banc;

namespace {

// Lets the window lay out and draw the list.
void dessiner() {
    QApplication::processEvents();
    qv::ui::FRM_maitre->LST_Tache->viewport()->repaint();
}

struct Mesures {
    double lecture_ms = 0, chargement_ms = 0, activation_ms = 0, selection_ms = 0, ajout_ms = 0,
           modification_ms = 0, suppression_ms = 0;
    long resident_ko = 0;
};

// One program run in this process: starts, activates, then the commands.
Mesures executer(const fs::path& dir, bool commandes) {
    int argc = 1;
    char nom[] = "bench_fenetres";
    char* argv[] = {nom, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    qv::plateforme::forcer_repertoire_programme(dir);
    qv::ui::remplacer_repondeur([](const QString&, const QString&, int, int) { return 1; });

    Mesures m;
    if (fs::exists(dir / "liste.dat")) {
        m.lecture_ms = mediane_ms(3, [&] { lecture_simple(dir / "liste.dat"); });
        m.chargement_ms = mediane_ms(3, [&] {
            qv::TableTaches table;
            qv::charger_liste(dir / "liste.dat", table);
        });
    }

    qv::ui::demarrer();
    auto* maitre = qv::ui::FRM_maitre;
    // Shown, the window is drawn before it becomes active, as at a real start.
    maitre->repaint();
    auto debut = horloge::now();
    maitre->FormActivate();
    dessiner();
    m.activation_ms = ms_depuis(debut);
    qv::ui::FRM_apropos->Timer1Timer();
    QApplication::processEvents();
    m.resident_ko = resident_ko();
    if (!commandes || maitre->nb_taches() == 0) return m;

    auto* saisie = qv::ui::FRM_saisie;
    auto valider = [saisie](const char* texte) {
        QTimer::singleShot(0, [saisie, texte] {
            saisie->EDT_libelle->setText(texte);
            saisie->EDT_date_expiration->setText("25/12/2030");
            saisie->BT_valider->click();
        });
    };
    auto choisir = [maitre](int ligne) {
        maitre->LST_Tache->selectionModel()->select(maitre->LST_Tache->model()->index(ligne, 0),
                                                    QItemSelectionModel::ClearAndSelect);
    };

    debut = horloge::now();
    choisir(maitre->nb_taches() / 2);
    dessiner();
    m.selection_ms = ms_depuis(debut);

    valider("Nouveau");
    debut = horloge::now();
    maitre->BT_ajouterClick();
    dessiner();
    m.ajout_ms = ms_depuis(debut);

    choisir(maitre->nb_taches() - 1);
    dessiner();
    valider("Modifié");
    debut = horloge::now();
    maitre->BT_modifierClick();
    dessiner();
    m.modification_ms = ms_depuis(debut);

    choisir(0);
    dessiner();
    debut = horloge::now();
    maitre->BT_supprimerClick();
    dessiner();
    m.suppression_ms = ms_depuis(debut);
    return m;
}

// Runs `executer` in a child process, so each run has its own memory.
Mesures dans_un_processus(const fs::path& dir, bool commandes) {
    int tube[2];
    if (::pipe(tube) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(tube[0]);
        const Mesures m = executer(dir, commandes);
        [[maybe_unused]] ssize_t r = ::write(tube[1], &m, sizeof m);
        ::_exit(0);
    }
    ::close(tube[1]);
    Mesures m;
    [[maybe_unused]] ssize_t r = ::read(tube[0], &m, sizeof m);
    ::close(tube[0]);
    ::waitpid(pid, nullptr, 0);
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::current_path() / "bench-fenetres";
    fs::create_directories(base / "vide");
    fs::create_directories(base / "plein");
    {
        qv::TableTaches t;
        t.reserver(static_cast<std::size_t>(n));
        const double aujourdhui = qv::aujourd_hui();
        for (int i = 0; i < n; ++i) {
            t.ajouter("M\xE9mo " + std::to_string(i), aujourdhui + 30 + i % 50, i % 2 == 0,
                      aujourdhui);
        }
        qv::enregistrer_liste(base / "plein" / "liste.dat", t);
    }
    const Mesures vide = dans_un_processus(base / "vide", false);
    const Mesures plein = dans_un_processus(base / "plein", true);
    std::printf("memos: %d\n", n);
    std::printf("plain read() of the file:  %8.1f ms\n", plein.lecture_ms);
    std::printf("memo book load:            %8.1f ms\n", plein.chargement_ms);
    std::printf("first activation, drawn:   %8.1f ms  (ratio %.2f to the load, %.2f to read())\n",
                plein.activation_ms, plein.activation_ms / plein.chargement_ms,
                plein.activation_ms / plein.lecture_ms);
    std::printf("  the same, empty book:    %8.1f ms\n", vide.activation_ms);
    std::printf("resident memory:           %8.1f MB above an empty book (%.1f MB)\n",
                (plein.resident_ko - vide.resident_ko) / 1024.0, vide.resident_ko / 1024.0);
    std::printf("select a row:              %8.2f ms\n", plein.selection_ms);
    std::printf("add a memo:                %8.2f ms\n", plein.ajout_ms);
    std::printf("modify the last row:       %8.2f ms\n", plein.modification_ms);
    std::printf("delete the first row:      %8.2f ms\n", plein.suppression_ms);
    fs::remove_all(base);
    return 0;
}
