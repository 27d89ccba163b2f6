// A window of the form library: shown modally it returns its modal result;
// closing asks peut_fermer() first.
#pragma once

#include <QEventLoop>
#include <QWidget>

#include "modal.h"

namespace qv::ui {

// Not a QDialog: Escape and Enter close nothing.
class Fenetre : public QWidget {
  public:
    explicit Fenetre(QWidget* parent = nullptr, Qt::WindowFlags drapeaux = {});

    // Shows the window modally until its modal result is set; refused for
    // a window already visible.
    int afficher_modal();
    int resultat_modal() const noexcept { return resultat_; }
    void definir_resultat_modal(int resultat);
    bool en_modal() const noexcept { return boucle_ != nullptr; }

  protected:
    virtual bool peut_fermer() { return true; }  // close query
    virtual void a_la_fermeture() {}             // the close went ahead
    virtual void a_l_activation() {}             // the window became active

    void closeEvent(QCloseEvent* evenement) override;
    void changeEvent(QEvent* evenement) override;
    void keyPressEvent(QKeyEvent* evenement) override;

  private:
    int resultat_ = mrAucun;
    QEventLoop* boucle_ = nullptr;
};

}  // namespace qv::ui
