/*
 * Loads the memo list once, at the first activation, and prepares the reminder of due memos. The
 * constructor arms a one-character marker in rappel, which that activation replaces with the
 * reminder text, so Afficher_rappels belongs after it. Closing empties the table, then calls
 * OnTerminer if one is set.
 */
#include "U_maitre.h"

#include <QCloseEvent>

#include "U_apropos.h"
#include "couche.h"
#include "dates.h"
#include "fichiers.h"
#include "liste_fichier.h"
#include "programme.h"
#include "rappel.h"
#include "reglages.h"

namespace qv::ui {

namespace {
// Armed at creation, cleared by the first activation.
constexpr char marqueur_activation = 'a';
}  // namespace

TFRM_maitre::TFRM_maitre(QWidget* parent) : QMainWindow(parent) {
    setupUi(this);
    move(266, 259);
    setMinimumSize(size());
    for (QLabel* l : {Label1, Label2, Label3}) l->adjustSize();
    modele_ = new ModeleTaches(taches, this);
    LST_Tache->setModel(modele_);
    for (QAction* element : {GnrerAutologon1, Quitter1, Apropos2}) {
        relier(element, &QAction::triggered, this, [this, element] { Menu_click(element); });
    }
    garde([this] { FormCreate(); });
}

// Members die before QObject deletes child objects such as modele_, so the table drops its
// observer first.
TFRM_maitre::~TFRM_maitre() { taches.observer(nullptr); }

void TFRM_maitre::FormCreate() {
    taches.liberer();
    chemin_liste = plateforme::repertoire_programme() / "liste.dat";
    rappel.assign(1, marqueur_activation);
}

void TFRM_maitre::FormActivate() {
    if (rappel.size() != 1 || rappel[0] != marqueur_activation) return;
    FRM_apropos->Timer1->definir_Interval(3000);
    // Cleared before the load: later activations return at once, and a failed load leaves no
    // reminder to show.
    rappel.clear();
    if (!charger_liste(chemin_liste, taches)) return;
    rappel = construire_rappel(taches.taches(), aujourd_hui(), FormatDate(reglages_date()));
}

void TFRM_maitre::FormClose() {
    taches.liberer();
    if (OnTerminer) OnTerminer();
}

void TFRM_maitre::Afficher_rappels() {
    if (!rappel.empty()) {
        message_dialogue(depuis_1252(rappel), TypeMessage::Information, mbOK);
    }
}

void TFRM_maitre::Menu_click(QAction* Sender) {
    // An action without a Tag property gives 0 and does nothing.
    switch (Sender->property("Tag").toInt()) {
        case 12:
            close();
            break;
        case 21:
            FRM_apropos->afficher_modal();
            break;
        default:
            break;
    }
}

void TFRM_maitre::changeEvent(QEvent* evenement) {
    QMainWindow::changeEvent(evenement);
    // Qt sends ActivationChange on losing activation too; isActiveWindow keeps only the gain.
    if (evenement->type() == QEvent::ActivationChange && isActiveWindow()) {
        garde([this] { FormActivate(); });
    }
}

void TFRM_maitre::closeEvent(QCloseEvent* evenement) {
    evenement->accept();
    garde([this] { FormClose(); });
}

}  // namespace qv::ui
