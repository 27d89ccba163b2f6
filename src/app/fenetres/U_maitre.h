// The main window: the memo list, the selected memo's details, the
// commands and the menu. Closing it ends the program.
#pragma once

#include <QMainWindow>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "fenetre.h"
#include "modele_taches.h"
#include "session.h"
#include "surveillance.h"
#include "ui_U_maitre.h"

namespace qv::ui {

class TFRM_maitre : public FenetreDe<QMainWindow>, public Ui::TFRM_maitre {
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
    // without unsaved changes shows what another copy saved.
    void Suivre_liste();

    // Whether the list's file is being worked on: commands that change the
    // list wait for the work to end.
    bool occupe() const noexcept { return session_->occupee(); }
    // The end of the desktop session: a save under way ends first (at most
    // `attente`, events processed meanwhile); then, with changes left, an
    // interactive end asks as the close box does. Whether the program may end.
    bool fin_de_session(bool interactive, std::chrono::milliseconds attente);
    // Whether the folder is looked at now and then (its changes go
    // unannounced).
    bool sonde_le_dossier() const noexcept { return surveillance_ && surveillance_->sondage(); }

    // The list file's path, computed once as the window is made.
    const std::filesystem::path chemin_liste;

  private:
    // The memo book's session, bound to `chemin_liste`: the table, and the
    // file worked on away from the window's thread.
    std::unique_ptr<SessionListe> session_;

  public:
    // The memo table (`taches`, `nb_taches`), read only: its changes go
    // through the session. The reminder text.
    const TableTaches& taches() const noexcept { return session_->table(); }
    int nb_taches() const { return taches().nb_taches(); }
    std::string rappel;  // Windows-1252

    // What ends the program once the window has closed.
    std::function<void()> OnTerminer;

  protected:
    bool peut_fermer() override;
    void a_la_fermeture() override { FormClose(); }
    void a_l_activation() override { FormActivate(); }

  private:
    // Runs a change of the list's selection made by the program, which is
    // no user's click.
    template <class F>
    void sans_clic(F changement);
    // Changes the table once the list's file is no longer worked on, then
    // shows whether changes are left to save.
    void changer_table(std::function<void(TableTaches&)> changement);
    // Enregistrer shows whether the table holds unsaved changes.
    void montrer_modifications();

    // The selected memo, found again once the table holds another list.
    struct Selection {
        bool presente = false;
        TTache memo{};
        int rang = 0;  // among the memos of the same bytes before it
    };
    Selection selection() const;
    void retrouver(const Selection& s);
    // Says what the memo book tells, in its order.
    void annoncer(const Evenements& evenements);
    // Runs `action` once the list's file is no longer worked on.
    void apres_le_disque(std::function<void()> action);
    void ouverte(SessionListe::Ouverture& o);
    void enregistree(SessionListe::FinEnregistrement& f);
    void regardee(SessionListe::FinRegard& r);

    ModeleTaches* modele_;
    bool changement_programme_ = false;
    bool premiere_activation_ = true;
    bool chargement_fini_ = false;
    bool rappel_attendu_ = false;  // the splash ended before the load did
    bool enregistrement_en_cours_ = false;
    bool fermeture_attendue_ = false;
    Selection choisie_;  // noted as the table starts taking in another list
    SurveillanceFichier* surveillance_ = nullptr;
};

}  // namespace qv::ui
