// The program's windows with a large book, on Qt's offscreen platform, each
// figure beside its baseline measured in the same run: from the first
// activation, the list drawn (against the memo book's own load of the same
// file and read() into memory as the table's), the reminder text, and the
// reminder message painted and scrolled; the start to the rows drawn, whole
// process, against an empty book; resident memory; each command's time.
// In the book a third of the memos are due, as in bench_memo.
//
//   bench_fenetres [directory] [memos...]   (default: ./bench-fenetres, 10000 100000 1000000)

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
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
#include "rappel.h"
#include "reglages.h"
#include "texte_lignes.h"

namespace fs = std::filesystem;
using namespace qv::banc;

namespace {

// Lets the window lay out and draw the list.
void dessiner() {
    QApplication::processEvents();
    qv::ui::FRM_maitre->LST_Tache->viewport()->repaint();
}

// Times on the clock, and processor times beside them: on a busy machine
// the first wait their turn, the second do not.
struct Mesures {
    double depuis_lancement_ms = 0;  // the program's start to the rows drawn
    double plancher_ms = 0, chargement_ms = 0, activation_ms = 0, rappel_ms = 0, boite_ms = 0,
           page_ms = 0, selection_ms = 0, ajout_ms = 0, modification_ms = 0, suppression_ms = 0;
    double processus_cpu_ms = 0, activation_cpu_ms = 0, boite_cpu_ms = 0;
    long lignes_boite = 0;
    long resident_ko = 0;
};

double cpu_processus_ms() {
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
}

double maintenant_ms() {
    return std::chrono::duration<double, std::milli>(horloge::now().time_since_epoch()).count();
}

// Shows the reminder message as the splash's end does and measures the
// time to its first paint, then to scroll it one page, then closes it.
void mesurer_message(Mesures& m) {
    struct Guet : QObject {
        bool peinte = false;
        bool eventFilter(QObject* objet, QEvent* evenement) override {
            if (!peinte && evenement->type() == QEvent::Paint && objet->isWidgetType()) {
                QWidget* fenetre = static_cast<QWidget*>(objet)->window();
                peinte = fenetre == QApplication::activeModalWidget() &&
                         fenetre->windowTitle() == QStringLiteral("Information");
            }
            return false;
        }
    } guet;
    qApp->installEventFilter(&guet);
    qv::ui::installer_repondeur({});
    horloge::time_point debut;
    double debut_cpu = 0;
    // Polled from the message's own loop; gone with this function.
    QTimer attente;
    attente.setInterval(0);
    QObject::connect(&attente, &QTimer::timeout, [&] {
        if (!guet.peinte) return;
        attente.stop();
        // Painted: the paint event has been handled by now.
        m.boite_ms = ms_depuis(debut);
        m.boite_cpu_ms = cpu_ms() - debut_cpu;
        QWidget* boite = QApplication::activeModalWidget();
        if (auto* vue = boite->findChild<qv::ui::TexteLignes*>()) {
            m.lignes_boite = static_cast<long>(vue->nb_lignes());
            m.page_ms = mediane_ms(21, [vue] {
                vue->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
                vue->viewport()->repaint();
            });
        }
        for (QWidget* w : boite->findChildren<QWidget*>()) {
            if (w->objectName() == QStringLiteral("OK")) static_cast<QAbstractButton*>(w)->click();
        }
    });
    attente.start();
    debut = horloge::now();
    debut_cpu = cpu_ms();
    qv::ui::FRM_apropos->Timer1Timer();
    qApp->removeEventFilter(&guet);
    qv::ui::installer_repondeur([](const QString&, const QString&, int, int) { return 1; });
}

// One program run: starts, activates, shows the reminders, then the commands.
Mesures executer(const fs::path& dir, bool commandes, double lancement_ms) {
    int argc = 1;
    char nom[] = "bench_fenetres";
    char* argv[] = {nom, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    qv::plateforme::forcer_repertoire_programme(dir);
    qv::ui::installer_repondeur([](const QString&, const QString&, int, int) { return 1; });

    Mesures m;
    qv::ui::demarrer();
    auto* maitre = qv::ui::FRM_maitre;
    // Shown, the window is drawn before it becomes active, as at a real start.
    maitre->repaint();
    auto debut = horloge::now();
    const double debut_cpu = cpu_ms();
    maitre->FormActivate();
    dessiner();
    m.activation_ms = ms_depuis(debut);
    m.activation_cpu_ms = cpu_ms() - debut_cpu;
    m.depuis_lancement_ms = maintenant_ms() - lancement_ms;
    m.processus_cpu_ms = cpu_processus_ms();
    const bool rappel = !maitre->rappel.empty();
    if (rappel) mesurer_message(m);
    QApplication::processEvents();
    m.resident_ko = resident_ko();

    if (fs::exists(dir / "liste.dat")) {
        // The baselines, and the reminder text again on the loaded table.
        std::vector<double> plancher, chargement;
        for (int i = 0; i < 5; ++i) {
            debut = horloge::now();
            lecture_comme_la_table(dir / "liste.dat");
            plancher.push_back(ms_depuis(debut));
            debut = horloge::now();
            qv::TableTaches table;
            qv::charger_liste(dir / "liste.dat", table);
            chargement.push_back(ms_depuis(debut));
        }
        m.plancher_ms = mediane(plancher);
        m.chargement_ms = mediane(chargement);
        m.rappel_ms = mediane_ms(5, [&] {
            const std::string texte =
                qv::construire_rappel(maitre->taches().taches(), qv::aujourd_hui(),
                                      qv::FormatDate(qv::ui::reglages_date()));
        });
    }
    if (!rappel) m.lignes_boite = -1;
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

// Runs `executer` as a new program, so that each run starts as the real
// program does and has its own memory.
Mesures dans_un_programme(const fs::path& dir, bool commandes) {
    char lancement[64];
    std::snprintf(lancement, sizeof lancement, "%.6f", maintenant_ms());
    const std::string sortie =
        dans_un_programme_neuf({"--execution", dir.string(), commandes ? "1" : "0", lancement});
    Mesures m;
    std::sscanf(sortie.c_str(), "%lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %ld %ld",
                &m.depuis_lancement_ms, &m.plancher_ms, &m.chargement_ms, &m.activation_ms,
                &m.rappel_ms, &m.boite_ms, &m.page_ms, &m.selection_ms, &m.ajout_ms,
                &m.modification_ms, &m.suppression_ms, &m.processus_cpu_ms, &m.activation_cpu_ms,
                &m.boite_cpu_ms, &m.lignes_boite, &m.resident_ko);
    return m;
}

// Each figure's median over several runs.
Mesures medianes(std::vector<Mesures> runs) {
    Mesures m = runs[0];
    auto champ = [&runs](auto Mesures::*c) {
        std::vector<std::remove_reference_t<decltype(runs[0].*c)>> v;
        for (const Mesures& r : runs) v.push_back(r.*c);
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    for (double Mesures::*c :
         {&Mesures::depuis_lancement_ms, &Mesures::plancher_ms, &Mesures::chargement_ms,
          &Mesures::activation_ms, &Mesures::rappel_ms, &Mesures::boite_ms, &Mesures::page_ms,
          &Mesures::selection_ms, &Mesures::ajout_ms, &Mesures::modification_ms,
          &Mesures::suppression_ms, &Mesures::processus_cpu_ms, &Mesures::activation_cpu_ms,
          &Mesures::boite_cpu_ms}) {
        m.*c = champ(c);
    }
    m.resident_ko = champ(&Mesures::resident_ko);
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--plancher") {
        const auto debut = horloge::now();
        lecture_comme_la_table(argv[2]);
        std::printf("%f\n", ms_depuis(debut));
        return 0;
    }
    if (argc == 5 && std::string(argv[1]) == "--execution") {
        const Mesures m = executer(argv[2], argv[3][0] == '1', std::atof(argv[4]));
        std::printf("%f %f %f %f %f %f %f %f %f %f %f %f %f %f %ld %ld\n", m.depuis_lancement_ms,
                    m.plancher_ms, m.chargement_ms, m.activation_ms, m.rappel_ms, m.boite_ms,
                    m.page_ms, m.selection_ms, m.ajout_ms, m.modification_ms, m.suppression_ms,
                    m.processus_cpu_ms, m.activation_cpu_ms, m.boite_cpu_ms, m.lignes_boite,
                    m.resident_ko);
        std::fflush(stdout);
        std::_Exit(0);  // the measures are out: no need to take the windows down
    }
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::current_path() / "bench-fenetres";
    std::vector<int> tailles;
    for (int i = 2; i < argc; ++i) tailles.push_back(std::atoi(argv[i]));
    if (tailles.empty()) tailles = {10000, 100000, 1000000};
    fs::create_directories(base / "vide");
    fs::create_directories(base / "plein");

    std::printf("Medians of three rounds of runs taken in turn; the machine may be busy.\n");
    for (const int n : tailles) {
        ecrire_livre(base / "plein" / "liste.dat", n, qv::aujourd_hui());
        lecture_simple(base / "plein" / "liste.dat");  // in the page cache
        // Three rounds of each run in turn; each figure is the median.
        std::vector<Mesures> vides, pleins;
        std::vector<double> planchers;
        for (int tour = 0; tour < 3; ++tour) {
            vides.push_back(dans_un_programme(base / "vide", false));
            planchers.push_back(std::atof(
                dans_un_programme_neuf({"--plancher", (base / "plein" / "liste.dat").string()})
                    .c_str()));
            pleins.push_back(dans_un_programme(base / "plein", true));
        }
        const Mesures vide = medianes(vides);
        const Mesures plein = medianes(pleins);
        const double plancher_neuf = mediane(planchers);
        std::printf("\n%d memos, %ld lines due (wall clock ms, processor ms)\n", n,
                    plein.lignes_boite);
        std::printf("  start to rows drawn, whole process:        %8.1f  cpu %8.1f\n",
                    plein.depuis_lancement_ms, plein.processus_cpu_ms);
        std::printf(
            "    the same, empty book                     %8.1f  cpu %8.1f  ratio %5.2f  cpu "
            "%5.2f\n",
            vide.depuis_lancement_ms, vide.processus_cpu_ms,
            plein.depuis_lancement_ms / vide.depuis_lancement_ms,
            plein.processus_cpu_ms / vide.processus_cpu_ms);
        std::printf("  first activation to list drawn:            %8.1f  cpu %8.1f\n",
                    plein.activation_ms, plein.activation_cpu_ms);
        std::printf("    the same, empty book                     %8.1f  cpu %8.1f\n",
                    vide.activation_ms, vide.activation_cpu_ms);
        std::printf(
            "    read() as the table's, first in a new process %6.1f  activation/this %5.2f\n",
            plancher_neuf, plein.activation_ms / plancher_neuf);
        std::printf("    memo book load, again in the same process %7.2f\n", plein.chargement_ms);
        std::printf("    read() as the table's, again, same process %6.2f\n", plein.plancher_ms);
        std::printf("  reminder text, again on the loaded table:  %8.2f\n", plein.rappel_ms);
        std::printf("  reminder message, call to first paint:     %8.1f  cpu %8.1f\n",
                    plein.boite_ms, plein.boite_cpu_ms);
        std::printf(
            "    first activation to message painted      %8.1f  cpu %8.1f  (the 3 s splash left "
            "out)\n",
            plein.activation_ms + plein.boite_ms, plein.activation_cpu_ms + plein.boite_cpu_ms);
        std::printf("    scroll the message one page              %8.2f\n", plein.page_ms);
        std::printf("  resident memory:       %8.1f MB above an empty book (%.1f MB)\n",
                    static_cast<double>(plein.resident_ko - vide.resident_ko) / 1024.0,
                    static_cast<double>(vide.resident_ko) / 1024.0);
        std::printf("  select a row:          %8.2f ms\n", plein.selection_ms);
        std::printf("  add a memo:            %8.2f ms\n", plein.ajout_ms);
        std::printf("  modify the last row:   %8.2f ms\n", plein.modification_ms);
        std::printf("  delete the first row:  %8.2f ms\n", plein.suppression_ms);
    }
    fs::remove_all(base);
    return 0;
}
