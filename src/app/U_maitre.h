// The main window: the memo list, the selected memo's details, the
// commands and the menu. Closing it ends the program.
#pragma once

#include <QMainWindow>
#include <filesystem>
#include <functional>
#include <string>

#include "modele_taches.h"
#include "table_taches.h"
#include "ui_U_maitre.h"

namespace qv::ui {

class TFRM_maitre : public QMainWindow, public Ui::TFRM_maitre {
  public:
    explicit TFRM_maitre(QWidget* parent = nullptr);
    ~TFRM_maitre() override;

    void FormCreate();
    void FormActivate();
    void FormClose();
    void Menu_click(QAction* Sender);
    void Afficher_rappels();

    // The memo table (`taches`, `nb_taches`), the list file's path and the
    // reminder text.
    TableTaches taches;
    int nb_taches() const { return taches.nb_taches(); }
    std::filesystem::path chemin_liste;
    std::string rappel;  // Windows-1252

    // What ends the program once the window has closed.
    std::function<void()> OnTerminer;

  protected:
    void changeEvent(QEvent* evenement) override;
    void closeEvent(QCloseEvent* evenement) override;

  private:
    ModeleTaches* modele_;
};

}  // namespace qv::ui
