// The main window: the memo list, the selected memo's details, the
// commands and the menu. Closing it ends the program.
#pragma once

#include <QMainWindow>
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
    // Whether the folder is looked at now and then (its changes go
    // unannounced).
    bool sonde_le_dossier() const noexcept { return surveillance_ && surveillance_->sondage(); }

  private:
    // The memo book's session: the table, and the file worked on away
    // from the window's thread. First: `taches` refers to its table.
    std::unique_ptr<SessionListe> session_;

  public:
    // The memo table (`taches`, `nb_taches`), the list file's path and the
    // reminder text.
    TableTaches& taches;
    int nb_taches() const { return taches.nb_taches(); }
    std::filesystem::path chemin_liste;
    std::string rappel;  // Windows-1252

    // What ends the program once the window has closed.
    std::function<void()> OnTerminer;

  protected:
    bool peut_fermer() override;
    void a_la_fermeture() override { FormClose(); }
    void a_l_activation() override { FormActivate(); }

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
    // Says what the memo book tells, in its order.
    void annoncer(const Evenements& evenements);
    // Runs `action` once the list's file is no longer worked on.
    void apres_le_disque(std::function<void()> action);
    void ouverte(SessionListe::Ouverture& o);
    void enregistree(SessionListe::FinEnregistrement& f);
    void regardee(SessionListe::FinRegard& r);
    // The table takes in another list; the memo chosen is noted first, to
    // be found again in it.
    void prendre_autre_liste(const std::function<void()>& prendre);

    ModeleTaches* modele_;
    bool changement_programme_ = false;
    bool premiere_activation_ = true;
    bool chargement_fini_ = false;
    bool rappel_attendu_ = false;  // the splash ended before the load did
    bool enregistrement_en_cours_ = false;
    bool fermeture_attendue_ = false;
    Selection choisie_;  // before the table takes in another list
    SurveillanceFichier* surveillance_ = nullptr;
};

}  // namespace qv::ui
