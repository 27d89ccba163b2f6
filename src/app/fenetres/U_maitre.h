// The main window: the memo list, the selected memo's details, the
// commands and the menu. Closing it ends the program.
#pragma once

#include <QMainWindow>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "liste_fichier.h"
#include "modele_taches.h"
#include "surveillance.h"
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
    void FormCloseQuery(bool& CanClose);
    void LST_TacheClick();
    void BT_ajouterClick();
    void BT_modifierClick();
    void BT_supprimerClick();
    void BT_enregistrerClick();
    void Menu_click(QAction* Sender);
    void Generer_autorun();
    void Afficher_rappels();

    // The selected row, or -1.
    int ligne_selectionnee() const;

    // Looks at "liste.dat" after a change announced on the medium: a window
    // without unsaved changes shows what another copy saved. False when it
    // should be looked at again later.
    bool Suivre_liste();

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
    // Runs a change of the table made by the program: the list's
    // selection reacts to it, which is no user's click.
    template <class F>
    void sans_clic(F changement);

    // The selected memo, found again once the table holds another list.
    struct Selection {
        bool presente = false;
        TTache memo{};
        int rang = 0;  // among the memos of the same bytes before it
    };
    Selection selection() const;
    void retrouver(const Selection& s);
    // Says what came back from conflict copies and what could not.
    void annoncer(const Reprise& reprise);

    std::vector<std::filesystem::path> copies_signalees_;
    std::string erreur_signalee_;

    ModeleTaches* modele_;
    bool changement_programme_ = false;
    SurveillanceFichier* surveillance_ = nullptr;
};

}  // namespace qv::ui
