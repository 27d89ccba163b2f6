// The main window: loads "liste.dat" when first activated, keeps the memo
// list, its details and commands, saves the list and writes "autorun.inf".
#include "U_maitre.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QMetaObject>
#include <QSessionManager>
#include <cstring>

#include "U_apropos.h"
#include "U_saisie.h"
#include "couche.h"
#include "dates.h"
#include "polices.h"
#include "programme.h"
#include "rappel.h"
#include "reglages.h"

namespace qv::ui {

TFRM_maitre::TFRM_maitre(QWidget* parent)
    : FenetreDe(parent),
      chemin_liste(chemin_de_la_liste()),
      // What the memo book hands back runs here, on the window's thread,
      // inside the error guard; it goes with the window.
      session_(std::make_unique<SessionListe>(chemin_liste, [this](std::function<void()> suite) {
          QMetaObject::invokeMethod(
              this, [suite = std::move(suite)] { garde(suite); }, Qt::QueuedConnection);
      })) {
    setupUi(this);
    adapter_polices(this);
    move(266, 259);
    // The smallest client area is the layout's, 437 x 490, below the menu bar.
    setMinimumSize(layout()->totalMinimumSize());
    resize(minimumSize());
    modele_ = new ModeleTaches(taches(), this);
    session_->observer(modele_);
    LST_Tache->setModel(modele_);
    // The table takes in another list (a load, a follow, a merge): the memo
    // chosen is noted first, to be found again in it.
    relier(modele_, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        choisie_ = selection();
        changement_programme_ = true;
    });
    relier(modele_, &QAbstractItemModel::modelReset, this, [this] {
        changement_programme_ = false;
        retrouver(choisie_);
    });
    LST_Tache->setFocus();  // first in tab order
    for (QAction* element : {GnrerAutologon1, Quitter1, Apropos2}) {
        relier(element, &QAction::triggered, this, [this, element] { Menu_click(element); });
    }
    relier(BT_ajouter, &QPushButton::clicked, this, [this] { BT_ajouterClick(); });
    relier(BT_modifier, &QPushButton::clicked, this, [this] { BT_modifierClick(); });
    relier(BT_supprimer, &QPushButton::clicked, this, [this] { BT_supprimerClick(); });
    relier(BT_enregistrer, &QPushButton::clicked, this, [this] { BT_enregistrerClick(); });
    // A click, the arrow keys or typing a description's first letters.
    relier(LST_Tache, &QAbstractItemView::clicked, this, [this] { LST_TacheClick(); });
    relier(LST_Tache->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!changement_programme_) LST_TacheClick();
    });
    // The end of the desktop session (on Windows WM_QUERYENDSESSION) asks
    // like the close box does, once a save under way has ended.
    QObject::connect(
        qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& session) {
            garde([&] {
                const bool interactive = session.allowsInteraction();
                const bool fermer = fin_de_session(interactive, std::chrono::seconds(20));
                if (interactive) session.release();
                if (!fermer) session.cancel();
            });
        });
    garde([this] { FormCreate(); });
}

TFRM_maitre::~TFRM_maitre() {
    // The model watches the table: it goes before the table does.
    session_->observer(nullptr);
    LST_Tache->setModel(nullptr);
    delete modele_;
}

void TFRM_maitre::FormCreate() {
    // The path was computed as the window was made: its session is bound to it.
    changer_table([](TableTaches& t) { t.liberer(); });
    rappel.clear();
    premiere_activation_ = true;
}

void TFRM_maitre::FormActivate() {
    if (!premiere_activation_) return;
    premiere_activation_ = false;
    FRM_apropos->Timer1->definir_Interval(3000);
    rappel.clear();
    session_->ouvrir([this](SessionListe::Ouverture& o) { ouverte(o); });
}

void TFRM_maitre::ouverte(SessionListe::Ouverture& o) {
    chargement_fini_ = true;
    if (o.chargee) {
        rappel = construire_rappel(taches().taches(), aujourd_hui(), FormatDate(reglages_date()));
    }
    // From now on, what another copy saves shows here while nothing is unsaved.
    if (o.lue) {
        surveillance_ = new SurveillanceFichier(
            chemin_liste, [this] { Suivre_liste(); }, this);
        surveillance_->demarrer(o.annonces);
    }
    annoncer(o.evenements);
    // The splash ended while the list was being read: its reminder now.
    if (rappel_attendu_) {
        rappel_attendu_ = false;
        Afficher_rappels();
    }
}

void TFRM_maitre::FormClose() {
    changer_table([](TableTaches& t) { t.liberer(); });
    if (OnTerminer) OnTerminer();
}

// Runs a change to the table or the selection without LST_TacheClick answering it. The flag is
// cleared on the exception path too, or the keyboard would no longer update the details. Calls
// must not be nested: the inner one would clear the flag while the outer one is still at work.
// Callers refresh or empty the detail fields themselves afterwards.
template <class F>
void TFRM_maitre::sans_clic(F changement) {
    changement_programme_ = true;
    try {
        changement();
    } catch (...) {
        changement_programme_ = false;
        throw;
    }
    changement_programme_ = false;
}

void TFRM_maitre::changer_table(std::function<void(TableTaches&)> changement) {
    session_->changer([this, changement = std::move(changement)](TableTaches& t) {
        sans_clic([&] { changement(t); });
        montrer_modifications();
    });
}

void TFRM_maitre::montrer_modifications() {
    const bool modifiee = taches().modifiee();
    // Disabled with the focus, the button would hand it silently to the
    // next field: the user is taken back to the list, on its current row.
    if (!modifiee && BT_enregistrer->hasFocus()) LST_Tache->setFocus(Qt::OtherFocusReason);
    BT_enregistrer->setEnabled(modifiee);
}

// Gives -1 when nothing is selected, which callers test before indexing the table.
int TFRM_maitre::ligne_selectionnee() const {
    const QModelIndexList lignes = LST_Tache->selectionModel()->selectedRows();
    return lignes.isEmpty() ? -1 : lignes.first().row();
}

void TFRM_maitre::LST_TacheClick() {
    const int s = ligne_selectionnee();
    if (s < 0) return;
    BT_supprimer->setEnabled(true);
    BT_modifier->setEnabled(true);
    const TTache& t = taches()[s];
    const FormatDate format(reglages_date());
    EDT_detail->setText(depuis_1252(t.texte()));
    EDT_creation->setText(depuis_1252(format(t.date_creation)));
    EDT_expiration->setText(t.verifier() ? depuis_1252(format(t.date_expiration))
                                         : QString::fromUtf8("Non définie"));
}

void TFRM_maitre::apres_le_disque(std::function<void()> action) {
    session_->quand_libre(std::move(action));
}

void TFRM_maitre::BT_ajouterClick() {
    apres_le_disque([this] {
        FRM_saisie->EDT_libelle->setText(QString());
        FRM_saisie->EDT_date_expiration->setText(QString());
        FRM_saisie->CKB_date->setChecked(true);
        FRM_saisie->date_presentee.reset();
        FRM_saisie->oublier_focus();  // a new memo starts at its description
        if (FRM_saisie->afficher_modal() != mrOK) return;
        changer_table([libelle = vers_1252(FRM_saisie->EDT_libelle->text()),
                       expiration = FRM_saisie->date_saisie,
                       verifier = FRM_saisie->CKB_date->isChecked()](TableTaches& t) {
            t.ajouter(libelle, expiration, verifier, aujourd_hui());
        });
    });
}

void TFRM_maitre::BT_modifierClick() {
    apres_le_disque([this] {
        const int s = ligne_selectionnee();
        if (s < 0) return;
        const TTache& t = taches()[s];
        const QString date =
            t.verifier() ? depuis_1252(FormatDate(reglages_date())(t.date_expiration)) : QString();
        FRM_saisie->EDT_libelle->setText(depuis_1252(t.texte()));
        FRM_saisie->EDT_date_expiration->setText(date);
        FRM_saisie->CKB_date->setChecked(t.verifier());
        FRM_saisie->date_presentee.reset();
        if (t.verifier()) FRM_saisie->date_presentee = {{date, t.date_expiration}};
        if (FRM_saisie->afficher_modal() != mrOK) return;
        changer_table([this, libelle = vers_1252(FRM_saisie->EDT_libelle->text()),
                       expiration = FRM_saisie->date_saisie,
                       verifier = FRM_saisie->CKB_date->isChecked()](TableTaches& table) {
            table.remplacer(ligne_selectionnee(), libelle, expiration, verifier);
            LST_TacheClick();
        });
    });
}

void TFRM_maitre::BT_supprimerClick() {
    changer_table([this](TableTaches& t) {
        const int s = ligne_selectionnee();
        if (s < 0) return;
        t.supprimer(s);
        LST_Tache->selectionModel()->clear();
        BT_supprimer->setEnabled(false);
        BT_modifier->setEnabled(false);
        EDT_expiration->clear();
        EDT_creation->clear();
        EDT_detail->clear();
    });
}

void TFRM_maitre::BT_enregistrerClick() {
    // One save at a time; "Enregistrer" stays on until one is complete.
    if (enregistrement_en_cours_) return;
    enregistrement_en_cours_ = true;
    session_->enregistrer([this](SessionListe::FinEnregistrement& f) { enregistree(f); });
}

void TFRM_maitre::enregistree(SessionListe::FinEnregistrement& f) {
    enregistrement_en_cours_ = false;
    montrer_modifications();
    if (f.erreur) std::rethrow_exception(f.erreur);
    if (f.fusion) {
        message_dialogue(QString::fromUtf8("La liste avait été modifiée par une autre copie du "
                                           "programme : ses modifications ont été conservées "
                                           "avec les vôtres.") +
                             (f.reunion ? QString::fromUtf8("\rUn mémo supprimé sur l'un des "
                                                            "ordinateurs a pu revenir.")
                                        : QString()),
                         TypeMessage::Information, mbOK);
    }
    annoncer(f.evenements);
}

void TFRM_maitre::Suivre_liste() {
    // Not under an open dialog: Modifier reads the chosen row once it closes.
    if (QApplication::activeModalWidget()) {
        surveillance_->reporter();
        return;
    }
    // Unsaved changes stay as they are: the next save merges.
    session_->regarder(false, [this](SessionListe::FinRegard& r) { regardee(r); });
}

void TFRM_maitre::regardee(SessionListe::FinRegard& r) {
    if (surveillance_) surveillance_->fin_du_regard(r.a_revoir);
    montrer_modifications();
    annoncer(r.evenements);
}

void TFRM_maitre::annoncer(const Evenements& evenements) {
    const auto nombre = [](std::size_t n, const char* un, const char* plusieurs) {
        return n == 1 ? QString::fromUtf8(un) : QString::fromUtf8(plusieurs).arg(n);
    };
    for (const Evenement& e : evenements) {
        switch (e.genre) {
            case Evenement::Genre::interruption_terminee:
                // The list shown is the last save, which a pulled key had cut short.
                message_dialogue(QString::fromUtf8("Un enregistrement interrompu a été terminé : "
                                                   "la liste a été rétablie."),
                                 TypeMessage::Information, mbOK);
                break;
            case Evenement::Genre::de_copies:
                // A union that brought nothing may still have undone a deletion.
                if (e.nombre == 0) {
                    message_dialogue(QString::fromUtf8("Une copie de conflit de la liste a été "
                                                       "reprise : un mémo supprimé sur l'un des "
                                                       "ordinateurs a pu revenir."),
                                     TypeMessage::Information, mbOK);
                    break;
                }
                message_dialogue(
                    nombre(e.nombre,
                           "Un mémo enregistré sur un autre ordinateur a été repris dans la "
                           "liste : la synchronisation l'avait mis de côté dans une copie de "
                           "conflit.",
                           "%1 mémos enregistrés sur un autre ordinateur ont été repris dans la "
                           "liste : la synchronisation les avait mis de côté dans une copie de "
                           "conflit.") +
                        // Only a union, without the last list both held,
                        // can bring a deleted memo back.
                        (e.reunion ? QString::fromUtf8("\rUn mémo supprimé sur l'un des "
                                                       "ordinateurs a pu revenir.")
                                   : QString()),
                    TypeMessage::Information, mbOK);
                break;
            case Evenement::Genre::d_interruption:
                message_dialogue(
                    nombre(e.nombre,
                           "Un mémo d'un enregistrement interrompu a été repris dans la liste.",
                           "%1 mémos d'un enregistrement interrompu ont été repris dans la "
                           "liste."),
                    TypeMessage::Information, mbOK);
                break;
            case Evenement::Genre::copie_laissee:
                message_dialogue(
                    // A conflict copy or a save's leftover; every reason it stays.
                    QString::fromUtf8("Le fichier « %1 » n'a pas été repris dans la liste : il "
                                      "n'est pas entier, ne peut pas être lu ou supprimé, "
                                      "dépasse la taille permise ou porte aussi un autre nom "
                                      "ailleurs. Il reste à côté de la liste.")
                        .arg(texte_chemin(e.copie.filename())),
                    TypeMessage::Erreur, mbOK);
                break;
            case Evenement::Genre::restauration:
                message_dialogue(
                    QString::fromUtf8("Une version précédente de la liste a été remise en "
                                      "place : elle est gardée.\r") +
                        nombre(e.nombre, "Un mémo est revenu avec elle",
                               "%1 mémos sont revenus avec elle") +
                        nombre(e.partis, ", un mémo est parti.", ", %1 mémos sont partis."),
                    TypeMessage::Information, mbOK);
                break;
            case Evenement::Genre::historique_non_ecrit:
                message_dialogue(
                    QString::fromUtf8("L'historique de la liste n'a pas pu être écrit à côté "
                                      "d'elle : la liste est enregistrée, mais un mémo supprimé "
                                      "ici pourrait revenir depuis un autre ordinateur."),
                    TypeMessage::Information, mbOK);
                break;
            case Evenement::Genre::erreur:
                garde([&] { std::rethrow_exception(e.erreur); });
                break;
        }
    }
}

TFRM_maitre::Selection TFRM_maitre::selection() const {
    Selection s;
    const int ligne = ligne_selectionnee();
    if (ligne < 0) return s;
    s.presente = true;
    s.memo = taches()[ligne];
    const auto tout = taches().taches();
    for (int i = 0; i < ligne; ++i) {
        if (std::memcmp(&tout[static_cast<std::size_t>(i)], &s.memo, sizeof s.memo) == 0) ++s.rang;
    }
    return s;
}

void TFRM_maitre::retrouver(const Selection& s) {
    int trouvee = -1;
    if (s.presente) {
        int rang = 0;
        const auto tout = taches().taches();
        for (std::size_t i = 0; i < tout.size(); ++i) {
            if (std::memcmp(&tout[i], &s.memo, sizeof s.memo) != 0) continue;
            trouvee = static_cast<int>(i);
            if (rang++ == s.rang) break;
        }
    }
    if (trouvee >= 0) {
        sans_clic([&] {
            const QModelIndex i = modele_->index(trouvee);
            LST_Tache->selectionModel()->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect);
            LST_Tache->scrollTo(i);
        });
        LST_TacheClick();
        return;
    }
    // The memo is gone: nothing is selected, as after Supprimer.
    sans_clic([&] { LST_Tache->selectionModel()->clear(); });
    BT_supprimer->setEnabled(false);
    BT_modifier->setEnabled(false);
    EDT_expiration->clear();
    EDT_creation->clear();
    EDT_detail->clear();
}

void TFRM_maitre::FormCloseQuery(bool& CanClose) {
    if (!taches().modifiee()) return;
    const int r =
        message_dialogue(QString::fromUtf8("Vous n'avez pas enregistré les modifications\r"
                                           "voulez vous vraiment quitter ?"),
                         TypeMessage::Confirmation, mbOK | mbAnnuler);
    if (r == mrAnnuler) CanClose = false;
}

bool TFRM_maitre::peut_fermer() {
    // A save under way ends first; the question then sees what it left.
    if (occupe()) {
        if (!fermeture_attendue_) {
            fermeture_attendue_ = true;
            apres_le_disque([this] {
                fermeture_attendue_ = false;
                close();
            });
        }
        return false;
    }
    bool peut = true;
    FormCloseQuery(peut);
    return peut;
}

bool TFRM_maitre::fin_de_session(bool interactive, std::chrono::milliseconds attente) {
    // What is being written is no unsaved change: its end is waited for,
    // and no save starts from here.
    QElapsedTimer temps;
    temps.start();
    while (occupe() && temps.elapsed() < attente.count()) {
        QCoreApplication::processEvents(
            QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    // Still being written: the program cannot say its list is safe.
    if (occupe()) return false;
    if (!taches().modifiee()) return true;
    if (!interactive) return false;
    bool fermer = true;
    FormCloseQuery(fermer);
    return fermer;
}

void TFRM_maitre::Generer_autorun() {
    const auto repertoire = repertoire_du_programme();
    session_->ecrire_autorun(repertoire, [repertoire](SessionListe::FinAutorun& f) {
        if (f.erreur) std::rethrow_exception(f.erreur);
        const QString nom_repertoire = texte_chemin(repertoire);
        if (f.refus) {
            // Nothing was written: say so rather than confirm.
            message_dialogue(QString::fromUtf8("Impossible d'écrire autorun.inf dans : \r") +
                                 nom_repertoire + QChar('\r') + depuis_1252(*f.refus),
                             TypeMessage::Erreur, mbOK);
            return;
        }
        message_dialogue(QString::fromUtf8("Autorun.inf crée dans : \r") + nom_repertoire +
                             QChar('\r') +
                             QString::fromUtf8("vous devez le copier à la racine de votre HDD ou "
                                               "de votre clef USB avec Quorvane.exe"),
                         TypeMessage::Information, mbOK);
    });
}

void TFRM_maitre::Afficher_rappels() {
    // The reminder comes after the load, however long that takes.
    if (!chargement_fini_) {
        rappel_attendu_ = true;
        return;
    }
    if (!rappel.empty()) {
        message_dialogue_1252(rappel, TypeMessage::Information, mbOK);
    }
}

void TFRM_maitre::Menu_click(QAction* Sender) {
    switch (Sender->property("Tag").toInt()) {
        case 11:
            Generer_autorun();
            break;
        case 12:
            close();
            // Goes through closeEvent, so unsaved changes are asked about here as with the close
            // box.
            break;
        case 21:
            // The same window object that served as splash, shown again as a modal dialog.
            FRM_apropos->afficher_modal();
            break;
        default:
            break;
    }
}

}  // namespace qv::ui
