// A window of the form library: closing asks peut_fermer() first, then
// runs a_la_fermeture(); becoming active runs a_l_activation(). Fenetre,
// shown modally, returns its modal result.
#pragma once

#include <QCloseEvent>
#include <QEvent>
#include <QEventLoop>
#include <QWidget>

#include "erreurs.h"
#include "modal.h"

namespace qv::ui {

// The close query, the close and the activation over any Qt window
// (a QWidget, a QMainWindow), each handler inside the error guard.
template <class Base>
class FenetreDe : public Base {
  public:
    using Base::Base;

  protected:
    virtual bool peut_fermer() { return true; }  // close query
    virtual void a_la_fermeture() {}             // the close went ahead
    virtual void a_l_activation() {}             // the window became active
    // The close went ahead: a window shown modally takes it otherwise.
    virtual void fermee() {
        garde([&] { a_la_fermeture(); });
    }

    void closeEvent(QCloseEvent* evenement) override {
        bool fermer = false;
        garde([&] { fermer = peut_fermer(); });
        if (!fermer) {
            evenement->ignore();
            return;
        }
        evenement->accept();
        fermee();
    }

    void changeEvent(QEvent* evenement) override {
        Base::changeEvent(evenement);
        if (evenement->type() == QEvent::ActivationChange && this->isActiveWindow()) {
            garde([&] { a_l_activation(); });
        }
    }
};

// Not a QDialog: Escape and Enter close nothing.
class Fenetre : public FenetreDe<QWidget> {
  public:
    explicit Fenetre(QWidget* parent = nullptr, Qt::WindowFlags drapeaux = {});

    // Shows the window modally until its modal result is set; refused for
    // a window already visible.
    int afficher_modal();
    int resultat_modal() const noexcept { return resultat_; }
    void definir_resultat_modal(int resultat);
    bool en_modal() const noexcept { return boucle_ != nullptr; }

  protected:
    void fermee() override;
    void keyPressEvent(QKeyEvent* evenement) override;

  private:
    int resultat_ = mrAucun;
    QEventLoop* boucle_ = nullptr;
};

}  // namespace qv::ui
