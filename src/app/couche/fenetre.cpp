// The modal window: its own event loop until a modal result is set, the
// close query, and Return pressing the focused button.
#include "fenetre.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPushButton>

#include "erreurs.h"

namespace qv::ui {

Fenetre::Fenetre(QWidget* parent, Qt::WindowFlags drapeaux) : FenetreDe(parent, drapeaux) {}

int Fenetre::afficher_modal() {
    if (isVisible()) {
        throw ErreurOperation(QString::fromUtf8("Impossible de rendre modale une fenêtre visible"));
    }
    resultat_ = mrAucun;
    setWindowModality(Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
    QEventLoop boucle;
    boucle_ = &boucle;
    while (resultat_ == mrAucun && isVisible()) boucle.exec(QEventLoop::DialogExec);
    boucle_ = nullptr;
    if (resultat_ == mrAucun) resultat_ = mrAnnuler;
    hide();
    setWindowModality(Qt::NonModal);
    return resultat_;
}

void Fenetre::definir_resultat_modal(int resultat) {
    resultat_ = resultat;
    if (boucle_ && resultat != mrAucun) boucle_->quit();
}

void Fenetre::fermee() {
    // Closing a window shown modally gives Cancel.
    if (boucle_) {
        if (resultat_ == mrAucun) definir_resultat_modal(mrAnnuler);
        return;
    }
    FenetreDe::fermee();
}

void Fenetre::keyPressEvent(QKeyEvent* evenement) {
    // Return presses the focused button, as Qt's Linux themes do and its
    // Windows theme leaves to dialogs' default buttons only.
    const int touche = evenement->key();
    if ((touche == Qt::Key_Return || touche == Qt::Key_Enter) && !evenement->isAutoRepeat()) {
        auto* bouton = qobject_cast<QPushButton*>(focusWidget());
        if (bouton && bouton->isEnabled() && bouton->isVisible()) {
            bouton->click();
            return;
        }
    }
    QWidget::keyPressEvent(evenement);
}

}  // namespace qv::ui
