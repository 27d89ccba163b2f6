// The main window: loading, the memo commands, saving, autorun.inf,
// closing.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

#include "U_apropos.h"
#include "U_maitre.h"
#include "U_saisie.h"
#ifndef _WIN32
#include "appels_systeme.h"
#endif
#include "banc.h"
#include "couche.h"
#include "dates.h"
#include "demarrage.h"
#ifndef _WIN32
#include "enfant.h"
#endif
#include "liste_fichier.h"
#include "plateforme_interne.h"
#include "programme.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;
using ui::FRM_apropos;
using ui::FRM_maitre;
using ui::FRM_saisie;
using ui::TFRM_saisie;

// The modal window on screen, once it is the active window.
void attendre_activation() {
    // With no modal window open there is nothing to wait for and the callers go on with the focus
    // as it stands. With one open the wait matters, because Qt reports no focus widget while none
    // of the program's windows is active.
    if (QWidget* w = QApplication::activeModalWidget()) {
        EXPECT_TRUE(QTest::qWaitForWindowActive(w));
    }
}

// Types `texte` where the keyboard focus is, as a user typing at once would.
void taper_au_focus(const QString& texte) {
    attendre_activation();
    // The target is looked up once, so the whole text goes to the widget that had the focus at the
    // start, even if a character moves the focus elsewhere.
    QWidget* w = QApplication::focusWidget();
    // With no focus this leaves the helper only; the calling test goes on, already marked as
    // failed.
    ASSERT_NE(w, nullptr);
    for (QChar c : texte) {
        // The character travels as the event's text, under an unknown key code. A line edit
        // inserts that text, so characters with no key of their own, such as 日, can be typed as
        // well.
        QKeyEvent appui(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &appui);
        QKeyEvent relache(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &relache);
    }
}

// Name of the widget that has the keyboard. The placeholder for no focus makes a failed comparison
// readable where a null pointer would crash.
QString focus() {
    attendre_activation();
    QWidget* w = QApplication::focusWidget();
    return w ? w->objectName() : QStringLiteral("(aucun)");
}

// Fixture for the main window. A test writes a list file, starts the program on it, works the real
// widgets, then compares what the window shows with the table in FRM_maitre->taches, the file on
// disk and the message boxes collected in `messages`.
class Maitre : public BancApp {
  protected:
    void SetUp() override {
        BancApp::SetUp();
        // One memo for each case the window tells apart: watched and due in 20 days, unwatched,
        // and watched with a date long past. 36892 with the flag at 0 is what the entry dialog
        // itself stores for a memo without a date. Creation dates 45000 to 45002 are 15 to 17
        // March 2023.
        trois = {tache("Payer le loyer", aujourdhui + 20, 1, 45000, '\x11'),
                 tache("Sans date", 36892, 0, 45001, '\x22'),
                 tache("Rendez-vous", *depuis_civile(2024, 4, 2), 1, 45002, '\x33')};
    }
    void demarrer_avec(const std::vector<TTache>& taches) {
        // The file has to exist before the program starts, since the list is loaded during
        // start-up. Messages shown on the way are dropped at the end, so that messages[0] in a
        // test is the first one its own action causes.
        ecrire_liste(taches);
        demarrer_programme();
        passer_le_demarrage();
        messages.clear();
    }
    // Presses `bouton` and, inside the entry dialog, runs `dans_dialogue`.
    void avec_dialogue(QPushButton* bouton,
                       const std::function<void(TFRM_saisie&)>& dans_dialogue) {
        // The click returns only once the modal dialog is closed, so the work is queued beforehand
        // and runs inside the dialog's own event loop. Capturing locals by reference holds for the
        // same reason: they outlive the click.
        bool vu = false;
        QTimer::singleShot(0, [&] {
            vu = FRM_saisie->isVisible();
            dans_dialogue(*FRM_saisie);
            // The callback may already have closed the dialog by validating or cancelling. If it
            // did not, or if the dialog refused the input, closing it here is what lets the click
            // return.
            if (FRM_saisie->isVisible()) FRM_saisie->close();
        });
        bouton->click();
        // Catches a button that opened nothing, in which case the checks in the callback would
        // otherwise go missing without notice.
        EXPECT_TRUE(vu);
    }
    // Fills the dialog and presses Valider. Input that the dialog refuses leaves it open;
    // avec_dialogue then closes it and the list stays as it was.
    void valider(QPushButton* bouton, const QString& texte, const QString& date, bool coche) {
        avec_dialogue(bouton, [&](TFRM_saisie& s) {
            s.EDT_libelle->setText(texte);
            s.CKB_date->setChecked(coche);
            s.EDT_date_expiration->setText(date);
            s.BT_valider->click();
        });
    }
    void cliquer_ligne(int ligne) {
        // A real mouse event rather than a call that sets the selection, so the window's own
        // handling of a click is exercised. visualRect is in viewport coordinates, hence the click
        // on the viewport and not on the list widget.
        const QModelIndex i = FRM_maitre->LST_Tache->model()->index(ligne, 0);
        QTest::mouseClick(FRM_maitre->LST_Tache->viewport(), Qt::LeftButton, {},
                          FRM_maitre->LST_Tache->visualRect(i).center());
    }
    // Reads the rows from the view's model and not from the table, so that a table changed without
    // its display being refreshed shows up.
    QStringList lignes() const {
        QStringList l;
        auto* m = FRM_maitre->LST_Tache->model();
        for (int i = 0; i < m->rowCount(); ++i) l << m->index(i, 0).data().toString();
        return l;
    }
    // Order to respect in comparisons: description, creation date, expiration date.
    QStringList details() const {
        return {FRM_maitre->EDT_detail->text(), FRM_maitre->EDT_creation->text(),
                FRM_maitre->EDT_expiration->text()};
    }
    // Modifier, Supprimer, Enregistrer.
    std::string boutons() const {
        // One digit per button, 1 when enabled. "110" is a chosen row with nothing to save, "001"
        // unsaved changes with no row chosen, "111" both, "000" neither.
        std::string s;
        for (auto* b :
             {FRM_maitre->BT_modifier, FRM_maitre->BT_supprimer, FRM_maitre->BT_enregistrer}) {
            s += b->isEnabled() ? '1' : '0';
        }
        return s;
    }
    // True once the program has really ended. With unsaved changes the window asks first, so the
    // caller puts the answer in `reponses` beforehand; an answer of Annuler makes this return
    // false. `termine` is not reset here.
    bool fermer() {
        FRM_maitre->close();
        return termine;
    }
    std::vector<TTache> trois;
};

TEST_F(Maitre, AuDemarrageRienNEstSelectionne) {
    // Two starts in one test: first without writing any list, then with the three memos. Both must
    // end in the same idle state.
    for (bool avec : {false, true}) {
        if (avec) {
            demarrer_avec(trois);
        } else {
            demarrer_programme();
            passer_le_demarrage();
        }
        EXPECT_EQ(lignes().size(), avec ? 3 : 0);
        EXPECT_EQ(FRM_maitre->ligne_selectionnee(), -1);
        EXPECT_EQ(details(), (QStringList{"", "", ""}));
        EXPECT_EQ(boutons(), "000");
        EXPECT_TRUE(FRM_maitre->BT_ajouter->isEnabled());
        EXPECT_TRUE(fermer());
        EXPECT_TRUE(messages.empty());
        // The first program is shut down before the second starts. The flag goes back to false, or
        // the second fermer() would report success from the first closing.
        ui::terminer();
        termine = false;
    }
}

TEST_F(Maitre, DetailsDeLaLigneChoisie) {
    demarrer_avec(trois);
    EXPECT_EQ(lignes(), (QStringList{"Payer le loyer", "Sans date", "Rendez-vous"}));
    cliquer_ligne(2);
    // Row 2 was created on day 45002, which is 17/03/2023.
    EXPECT_EQ(details(), (QStringList{"Rendez-vous", "17/03/2023", "02/04/2024"}));
    EXPECT_EQ(boutons(), "110");
    // Keyboard: arrow keys and a description's first letters.
    QTest::keyClick(FRM_maitre->LST_Tache, Qt::Key_Up);
    // One row up from row 2. The stored 36892 is not shown as a date: with the flag at 0 the field
    // reads "Non définie".
    EXPECT_EQ(details(), (QStringList{"Sans date", "16/03/2023", "Non définie"}));
    QTest::keyClicks(FRM_maitre->LST_Tache, "Pa");
    EXPECT_EQ(FRM_maitre->ligne_selectionnee(), 0);
    EXPECT_EQ(details()[0], "Payer le loyer");
}

TEST_F(Maitre, AjouterPendantUneSelection) {
    demarrer_avec(trois);
    cliquer_ligne(1);
    const QStringList avant = details();
    valider(FRM_maitre->BT_ajouter, QString::fromUtf8("Réviser la chaudière"), "15/10/2024", true);
    EXPECT_EQ(lignes().last(), QString::fromUtf8("Réviser la chaudière"));
    EXPECT_EQ(FRM_maitre->ligne_selectionnee(), 1);
    EXPECT_EQ(details(), avant);
    EXPECT_EQ(boutons(), "111");
    const TTache& t = FRM_maitre->taches()[3];
    EXPECT_EQ(t.date_creation, aujourdhui);
    EXPECT_EQ(t.date_expiration, *depuis_civile(2024, 10, 15));
    EXPECT_EQ(t.verifier_date, 1);
    // The dialog was reset for the new memo.
    avec_dialogue(FRM_maitre->BT_ajouter, [](TFRM_saisie& s) {
        EXPECT_EQ(s.EDT_libelle->text(), "");
        EXPECT_EQ(s.EDT_date_expiration->text(), "");
        EXPECT_TRUE(s.CKB_date->isChecked());
        EXPECT_FALSE(s.BT_valider->isEnabled());
    });
    EXPECT_EQ(lignes().size(), 4);
}

TEST_F(Maitre, AjouterSansDateEtTexteTropLong) {
    demarrer_avec({});
    avec_dialogue(FRM_maitre->BT_ajouter, [](TFRM_saisie& s) {
        s.EDT_libelle->setMaxLength(100);  // a longer text reaching the field
        s.EDT_libelle->setText(QString(60, QChar('x')));
        s.CKB_date->setChecked(false);
        s.BT_valider->click();
    });
    ASSERT_EQ(FRM_maitre->nb_taches(), 1);
    EXPECT_EQ(lignes(), QStringList{QString(50, QChar('x'))});
    EXPECT_EQ(FRM_maitre->taches()[0].date_expiration, 36892.0);
    EXPECT_EQ(FRM_maitre->taches()[0].verifier_date, 0);
    FRM_saisie->EDT_libelle->setMaxLength(50);
}

TEST_F(Maitre, Modifier) {
    demarrer_avec(trois);
    cliquer_ligne(1);
    avec_dialogue(FRM_maitre->BT_modifier, [](TFRM_saisie& s) {
        EXPECT_EQ(s.EDT_libelle->text(), "Sans date");
        EXPECT_EQ(s.EDT_date_expiration->text(), "");
        EXPECT_FALSE(s.CKB_date->isChecked());
        EXPECT_FALSE(s.EDT_date_expiration->isEnabled());
        s.EDT_libelle->setText("Avec date");
        s.CKB_date->setChecked(true);
        s.EDT_date_expiration->setText("01/05/2024");
        s.BT_valider->click();
    });
    EXPECT_EQ(lignes()[1], "Avec date");
    EXPECT_EQ(FRM_maitre->ligne_selectionnee(), 1);
    EXPECT_EQ(details(), (QStringList{"Avec date", "16/03/2023", "01/05/2024"}));
    EXPECT_EQ(boutons(), "111");
    EXPECT_EQ(FRM_maitre->taches()[1].date_creation, 45001.0);
    // Shown with its date and validated unchanged, it keeps that date.
    avec_dialogue(FRM_maitre->BT_modifier, [](TFRM_saisie& s) {
        EXPECT_EQ(s.EDT_date_expiration->text(), "01/05/2024");
        EXPECT_TRUE(s.CKB_date->isChecked());
        s.BT_valider->click();
    });
    EXPECT_EQ(FRM_maitre->taches()[1].date_expiration, *depuis_civile(2024, 5, 1));
}

TEST_F(Maitre, AnnulerOuFermerLeDialogueNeChangeRien) {
    demarrer_avec(trois);
    cliquer_ligne(0);
    const QStringList avant = details();
    // Both ways out, the Annuler button and closing the window, are tried for adding and for
    // modifying. The typed text must reach neither the list nor the details.
    for (QPushButton* b : {FRM_maitre->BT_ajouter, FRM_maitre->BT_modifier}) {
        avec_dialogue(b, [](TFRM_saisie& s) {
            s.EDT_libelle->setText("autre");
            s.BT_annuler->click();
        });
        avec_dialogue(b, [](TFRM_saisie& s) { s.close(); });
    }
    EXPECT_EQ(lignes(), (QStringList{"Payer le loyer", "Sans date", "Rendez-vous"}));
    EXPECT_EQ(details(), avant);
    // Save is still disabled: a cancelled dialog does not count as a change.
    EXPECT_EQ(boutons(), "110");
}

TEST_F(Maitre, Supprimer) {
    struct Cas {
        int ligne;
        QStringList reste;
    };
    for (const Cas& c :
         {Cas{0, {"Sans date", "Rendez-vous"}}, Cas{2, {"Payer le loyer", "Sans date"}}}) {
        demarrer_avec(trois);
        cliquer_ligne(c.ligne);
        FRM_maitre->BT_supprimer->click();
        EXPECT_EQ(lignes(), c.reste);
        EXPECT_EQ(FRM_maitre->taches()[0].texte(), ui::vers_1252(c.reste[0]));
        EXPECT_EQ(FRM_maitre->ligne_selectionnee(), -1);
        EXPECT_EQ(details(), (QStringList{"", "", ""}));
        EXPECT_EQ(boutons(), "001");
        ui::terminer();
    }
    demarrer_avec({trois[0]});
    cliquer_ligne(0);
    FRM_maitre->BT_supprimer->click();
    EXPECT_EQ(FRM_maitre->nb_taches(), 0);
    EXPECT_TRUE(lignes().isEmpty());
}

TEST_F(Maitre, ModificationsNonEnregistrees) {
    // A list file is nothing but the memo records one after the other, so its expected content can
    // be built by joining them.
    const std::string contenu = octets_de(trois[0]) + octets_de(trois[1]);
    demarrer_avec({trois[0], trois[1]});
    // Adding a memo and removing it brings the list back to what the file holds, yet it still
    // counts as modified: the window tracks that changes were made and does not compare contents.
    valider(FRM_maitre->BT_ajouter, "temporaire", "", false);
    cliquer_ligne(2);
    FRM_maitre->BT_supprimer->click();
    EXPECT_EQ(boutons(), "001");
    // Annuler keeps the window and the changes.
    reponses = {ui::mrAnnuler};
    EXPECT_FALSE(fermer());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].titre, "Confirmation");
    EXPECT_EQ(messages[0].texte,
              QString::fromUtf8(
                  "Vous n'avez pas enregistré les modifications\rvoulez vous vraiment quitter ?"));
    EXPECT_EQ(messages[0].boutons, ui::mbOK | ui::mbAnnuler);
    EXPECT_TRUE(FRM_maitre->isVisible());
    EXPECT_EQ(boutons(), "001");
    // "Quitter" asks the same; OK closes without saving.
    reponses = {ui::mrOK};
    // The menu command takes the same route as closing the window, hence a second question and a
    // count of two messages.
    FRM_maitre->Quitter1->trigger();
    EXPECT_TRUE(termine);
    EXPECT_EQ(messages.size(), 2u);
    // Leaving with OK discards the changes: the file still has its two starting records, byte for
    // byte.
    EXPECT_EQ(lire_octets(dir / "liste.dat"), contenu);
}

TEST_F(Maitre, EnregistrerPuisFermerSansQuestion) {
    demarrer_avec(trois);
    cliquer_ligne(0);
    FRM_maitre->BT_supprimer->click();
    valider(FRM_maitre->BT_ajouter, QString::fromUtf8("Noël"), "24/12/2024", true);
    FRM_maitre->BT_enregistrer->click();
    attendre_disque();
    EXPECT_EQ(boutons(), "000");
    TTache nouveau = tache("No\xEBl", *depuis_civile(2024, 12, 24), 1, aujourdhui);
    std::memset(nouveau.libelle + 4, 0, sizeof nouveau.libelle - 4);
    EXPECT_EQ(lire_octets(dir / "liste.dat"),
              octets_de(trois[1]) + octets_de(trois[2]) + octets_de(nouveau));
    EXPECT_TRUE(fermer());
    EXPECT_TRUE(messages.empty());
}

// Enregistrer pressed from the keyboard disables itself: the focus goes
// back to the list, on its current row, rather than on to the next field.
// A save that fails (the program's folder is not there) leaves the button
// enabled and the focus on it.
TEST_F(Maitre, EnregistrerRameneSurLaListe) {
    struct Cas {
        const char* dossier;
        const char* boutons;
        const char* focus;
    };
    for (const Cas& c : {Cas{"", "110", "LST_Tache"}, Cas{"absent", "111", "BT_enregistrer"}}) {
        plateforme::forcer_repertoire_programme(dir / c.dossier);
        demarrer_avec(trois);
        while (lignes().size() < 2) valider(FRM_maitre->BT_ajouter, "w", "", false);
        cliquer_ligne(1);
        valider(FRM_maitre->BT_ajouter, "x", "", false);
        QApplication::setActiveWindow(FRM_maitre);
        ASSERT_TRUE(QTest::qWaitForWindowActive(FRM_maitre));
        FRM_maitre->BT_enregistrer->setFocus();
        QTest::keyClick(FRM_maitre->BT_enregistrer, Qt::Key_Space);
        attendre_disque();
        EXPECT_EQ(boutons(), c.boutons) << c.dossier;
        EXPECT_EQ(focus(), c.focus) << c.dossier;
        EXPECT_EQ(FRM_maitre->LST_Tache->currentIndex().row(), 1) << c.dossier;
        EXPECT_EQ(FRM_maitre->ligne_selectionnee(), 1) << c.dossier;
        reponses = {ui::mrOK};
        ui::terminer();
        messages.clear();
    }
}

TEST_F(Maitre, EnregistrementEchoue) {
    plateforme::forcer_repertoire_programme(dir / "absent");
    demarrer_avec({});
    valider(FRM_maitre->BT_ajouter, "x", "", false);
    FRM_maitre->BT_enregistrer->click();
    attendre_disque();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, -1);
    EXPECT_EQ(messages[0].texte, "Nom de fichier incorrect.");
    EXPECT_EQ(boutons(), "001");
    EXPECT_FALSE(fs::exists(dir / "absent"));
}

// Through the POSIX file layer's seam.
#ifndef _WIN32
TEST_F(Maitre, UneListeLueEnPartieNEstPasRemplacee) {
    // The disk fails after the first memo: the load stops, and a save would
    // replace three memos by what was read.
    const std::string contenu = octets_de(trois[0]) + octets_de(trois[1]) + octets_de(trois[2]);
    ecrire_liste(trois);
    plateforme::injecter([](plateforme::Appel appel, int fd, std::size_t octets) {
        plateforme::Sort sort;
        if (appel == plateforme::Appel::read &&
            ::lseek(fd, 0, SEEK_CUR) + static_cast<off_t>(octets) > 80) {
            sort.erreur = EIO;
        }
        return sort;
    });
    demarrer_programme();
    // As the activation event runs it: its error goes to the error display.
    ui::garde([] { FRM_maitre->FormActivate(); });
    attendre_disque();
    ui::FRM_apropos->Timer1Timer();
    plateforme::injecter({});
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].texte, "Erreur E/S 1117.");
    EXPECT_EQ(lignes(), QStringList{"Payer le loyer"});
    messages.clear();
    valider(FRM_maitre->BT_ajouter, "x", "", false);
    FRM_maitre->BT_enregistrer->click();
    attendre_disque();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, -1);
    EXPECT_EQ(
        messages[0].texte,
        QString::fromUtf8("La liste n'a pas été lue en entier : elle n'a pas été remplacée."));
    EXPECT_EQ(boutons(), "001");
    EXPECT_EQ(lire_octets(dir / "liste.dat"), contenu);
    // The close question still guards the unsaved memo.
    reponses = {ui::mrAnnuler};
    EXPECT_FALSE(fermer());
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].titre, "Confirmation");
}
#endif

#ifndef _WIN32
// A save held on the disk: its flush waits until let go; the seam is
// given back when the hold ends.
struct FlushRetenu {
    std::atomic<bool> retenu{true};
    std::atomic<bool> arrive{false};
    FlushRetenu() {
        plateforme::injecter([this](plateforme::Appel appel, int, std::size_t) {
            if (appel == plateforme::Appel::fsync) {
                arrive = true;
                while (retenu) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return plateforme::Sort{};
        });
    }
    ~FlushRetenu() {
        retenu = false;
        plateforme::injecter({});
    }
    FlushRetenu(const FlushRetenu&) = delete;
    FlushRetenu& operator=(const FlushRetenu&) = delete;
};
#endif

#ifndef _WIN32
// The save held on the disk (its flush waits): the window goes on, and
// what would change the list or end the program waits for the save.
TEST_F(Maitre, PendantUnEnregistrementLaFenetreAttendSaFinPourChangerOuFermer) {
    demarrer_avec(trois);
    valider(FRM_maitre->BT_ajouter, "x", "", false);
    std::optional<FlushRetenu> flush;
    flush.emplace();
    FRM_maitre->BT_enregistrer->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return flush->arrive.load(); }, 10000));
    EXPECT_TRUE(FRM_maitre->occupe());
    EXPECT_EQ(boutons(), "001");  // on until the save is complete
    // Ajouter, then closing: neither happens while the save runs.
    FRM_maitre->BT_ajouter->click();
    FRM_maitre->close();
    QTest::qWait(50);
    EXPECT_FALSE(FRM_saisie->isVisible());
    EXPECT_TRUE(FRM_maitre->isVisible());
    EXPECT_FALSE(termine);
    // Once it ends: the dialog (cancelled here), then the close, which has
    // nothing unsaved to ask about.
    bool dialogue = false;
    QTimer veille;  // stops with the test
    QObject::connect(&veille, &QTimer::timeout, [&] {
        if (!FRM_saisie->isVisible()) return;
        dialogue = true;
        FRM_saisie->close();
    });
    veille.start(5);
    flush->retenu = false;
    attendre_disque();
    flush.reset();
    EXPECT_TRUE(dialogue);
    EXPECT_TRUE(termine);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(lire_octets(dir / "liste.dat").size(), 4 * sizeof(TTache));
}
#endif

#ifndef _WIN32
// The end of the desktop session while a save is held on the disk: the
// program answers once the save has ended, asks only about a change left
// after it (Supprimer pressed meanwhile), and never saves on its own.
TEST_F(Maitre, LaFinDeSessionAttendLEnregistrementEnCours) {
    struct Cas {
        const char* nom;
        bool supprimer_pendant;
        bool interactive;
        int reponse;  // to the close question
        int retenu_ms;
        int attente_ms;
        bool fin;
        std::size_t questions;
    };
    for (const Cas& c : {
             Cas{"rien d'autre", false, true, ui::mrOK, 50, 5000, true, 0},
             Cas{"suppression, Annuler", true, true, ui::mrAnnuler, 50, 5000, false, 1},
             Cas{"suppression, OK", true, true, ui::mrOK, 50, 5000, true, 1},
             Cas{"suppression, sans dialogue", true, false, ui::mrOK, 50, 5000, false, 0},
             Cas{"enregistrement trop long", false, true, ui::mrOK, 200, 50, false, 0},
         }) {
        demarrer_avec(trois);
        valider(FRM_maitre->BT_ajouter, "x", "", false);
        cliquer_ligne(0);
        std::optional<FlushRetenu> flush;
        flush.emplace();
        FRM_maitre->BT_enregistrer->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return flush->arrive.load(); }, 10000)) << c.nom;
        if (c.supprimer_pendant) FRM_maitre->BT_supprimer->click();
        QTimer liberer;  // goes with the case
        liberer.setSingleShot(true);
        QObject::connect(&liberer, &QTimer::timeout, [&] { flush->retenu = false; });
        liberer.start(c.retenu_ms);
        reponses = {c.reponse};
        const bool fin =
            FRM_maitre->fin_de_session(c.interactive, std::chrono::milliseconds(c.attente_ms));
        flush->retenu = false;
        attendre_disque();
        flush.reset();
        EXPECT_EQ(fin, c.fin) << c.nom;
        EXPECT_EQ(messages.size(), c.questions) << c.nom;
        if (!messages.empty()) {
            EXPECT_EQ(messages[0].titre, "Confirmation") << c.nom;
        }
        EXPECT_EQ(lire_octets(dir / "liste.dat").size(), 4 * sizeof(TTache)) << c.nom;
        EXPECT_EQ(lignes().size(), c.supprimer_pendant ? 3 : 4) << c.nom;
        reponses = {ui::mrOK};
        ui::terminer();
        messages.clear();
    }
}
#endif

// Another copy of the program on the same list: its own table, loaded,
// changed and saved.
void autre_copie(const fs::path& liste, const std::function<void(TableTaches&)>& changer) {
    // Runs in this process but goes through the file alone, so the window learns of the change
    // only by looking at the file. The order matters: the table is loaded just before the change,
    // so it starts from the latest saved state.
    TableTaches autre;
    charger_liste(liste, autre);
    changer(autre);
    enregistrer_liste(liste, autre);
}

TEST_F(Maitre, EnregistrerGardeCeQuUneAutreCopieAEnregistre) {
    demarrer_avec(trois);
    cliquer_ligne(2);
    valider(FRM_maitre->BT_ajouter, "ici", "", false);
    autre_copie(dir / "liste.dat", [](TableTaches& t) {
        t.supprimer(0);
        t.ajouter("la-bas", 36892, false, 45100);
    });
    FRM_maitre->BT_enregistrer->click();
    attendre_disque();
    EXPECT_EQ(lignes(), QStringList({"Sans date", "Rendez-vous", "la-bas", "ici"}));
    // The memo chosen before is still the one chosen, now on another row.
    EXPECT_EQ(FRM_maitre->ligne_selectionnee(), 1);
    EXPECT_EQ(details()[0], "Rendez-vous");
    EXPECT_EQ(boutons(), "110");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].titre, "Information");
    EXPECT_EQ(messages[0].texte,
              QString::fromUtf8("La liste avait été modifiée par une autre copie du programme : "
                                "ses modifications ont été conservées avec les vôtres."));
    TableTaches sur_disque;
    charger_liste(dir / "liste.dat", sur_disque);
    ASSERT_EQ(sur_disque.nb_taches(), 4);
    EXPECT_EQ(sur_disque[2].texte(), "la-bas");
    EXPECT_EQ(sur_disque[3].texte(), "ici");
    EXPECT_TRUE(fermer());
}

TEST_F(Maitre, SansModificationLaFenetreSuitLeFichier) {
    demarrer_avec(trois);
    cliquer_ligne(1);
    autre_copie(dir / "liste.dat", [](TableTaches& t) {
        t.remplacer(0, "Loyer paye", 36892, false);
        t.ajouter("nouveau", 36892, false, 45100);
    });
    QTRY_COMPARE_WITH_TIMEOUT(
        lignes(), QStringList({"Loyer paye", "Sans date", "Rendez-vous", "nouveau"}), 2000);
    EXPECT_EQ(FRM_maitre->ligne_selectionnee(), 1);
    EXPECT_EQ(details()[0], "Sans date");
    EXPECT_EQ(boutons(), "110");
    EXPECT_TRUE(messages.empty());  // no reminder, no word
    // The memo chosen is removed there: nothing is chosen here any more.
    autre_copie(dir / "liste.dat", [](TableTaches& t) { t.supprimer(1); });
    QTRY_COMPARE_WITH_TIMEOUT(FRM_maitre->nb_taches(), 3, 2000);
    EXPECT_EQ(FRM_maitre->ligne_selectionnee(), -1);
    EXPECT_EQ(details(), QStringList({"", "", ""}));
    EXPECT_EQ(boutons(), "000");
    // With a change of its own the window keeps its list; its save merges.
    valider(FRM_maitre->BT_ajouter, "ici", "", false);
    autre_copie(dir / "liste.dat", [](TableTaches& t) { t.supprimer(0); });
    QTest::qWait(1500);
    EXPECT_EQ(lignes(), QStringList({"Loyer paye", "Rendez-vous", "nouveau", "ici"}));
    FRM_maitre->BT_enregistrer->click();
    attendre_disque();
    EXPECT_EQ(lignes(), QStringList({"Rendez-vous", "nouveau", "ici"}));
}

TEST_F(Maitre, LesCopiesDeConflitReviennentDansLaListe) {
    // Left by a sync engine while the program was closed: merged at start,
    // before the reminders.
    ecrire_liste(trois);
    ecrire_octets(dir / "liste.sync-conflict-20261215-222816-42MXZSK.dat",
                  octets_de(trois[0]) + octets_de(tache("de l'autre", aujourdhui + 1, 1)));
    demarrer_programme();
    FRM_maitre->FormActivate();
    attendre_disque();
    EXPECT_EQ(lignes(), QStringList({"Payer le loyer", "Sans date", "Rendez-vous", "de l'autre"}));
    EXPECT_FALSE(fs::exists(dir / "liste.sync-conflict-20261215-222816-42MXZSK.dat"));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].titre, "Information");
    EXPECT_EQ(messages[0].texte,
              QString::fromUtf8("Un mémo enregistré sur un autre ordinateur a été repris dans la "
                                "liste : la synchronisation l'avait mis de côté dans une copie de "
                                "conflit.\rUn mémo supprimé sur l'un des ordinateurs a pu "
                                "revenir."));
    EXPECT_NE(FRM_maitre->rappel.find("de l'autre"), std::string::npos);
    messages.clear();
    FRM_apropos->Timer1Timer();
    messages.clear();
    // Arriving while it runs, with a change unsaved here: the file takes
    // them at once, the window at its save.
    valider(FRM_maitre->BT_ajouter, "ici", "", false);
    ecrire_octets(dir / "liste (conflicted copy 2026-12-15 222816).dat",
                  octets_de(tache("un", 0, 0)) + octets_de(tache("deux", 0, 0)));
    ecrire_octets(dir / "liste (Jean's conflicted copy).dat", "coupee");
    QTRY_COMPARE_WITH_TIMEOUT(messages.size(), std::size_t{2}, 3000);
    EXPECT_TRUE(messages[0].texte.startsWith(QString::fromUtf8("2 mémos enregistrés")));
    EXPECT_EQ(messages[1].titre, "Erreur");
    EXPECT_TRUE(
        messages[1].texte.contains(QString::fromUtf8("« liste (Jean's conflicted copy).dat »")));
    EXPECT_EQ(FRM_maitre->nb_taches(), 5);
    FRM_maitre->BT_enregistrer->click();
    attendre_disque();
    EXPECT_EQ(lignes(), QStringList({"Payer le loyer", "Sans date", "Rendez-vous", "de l'autre",
                                     "un", "deux", "ici"}));
    // The copy that could not be taken is said once, not at every look.
    QTest::qWait(1500);
    EXPECT_EQ(messages.size(), 3u);
}

TEST_F(Maitre, Disposition) {
    demarrer_avec({});
    EXPECT_EQ(FRM_maitre->windowTitle(), "Quorvane");
    EXPECT_EQ(FRM_maitre->pos(), QPoint(266, 259));
    EXPECT_EQ(FRM_maitre->minimumSize(), FRM_maitre->size());
    EXPECT_EQ(FRM_maitre->Panel1->height(), 121);
    EXPECT_GE(FRM_maitre->LST_Tache->height(), 369);
    for (auto [action, tag] : {std::pair{FRM_maitre->GnrerAutologon1, 11},
                               {FRM_maitre->Quitter1, 12},
                               {FRM_maitre->Apropos2, 21}}) {
        EXPECT_EQ(action->property("Tag").toInt(), tag);
    }
    EXPECT_EQ(FRM_maitre->GnrerAutologon1->text(), QString::fromUtf8("Générer Autorun"));
    EXPECT_EQ(ordre_de_tabulation(FRM_maitre->LST_Tache, 8),
              (QStringList{"LST_Tache", "BT_ajouter", "BT_supprimer", "BT_enregistrer",
                           "EDT_detail", "EDT_expiration", "EDT_creation", "BT_modifier"}));
}

// Each gesture here would normally clear the selection of a Qt list. In this window a chosen row
// stays chosen until another one is or the memo is gone.
TEST_F(Maitre, LaLigneChoisieNeSeDeselectionnePas) {
    demarrer_avec(trois);
    auto* liste = FRM_maitre->LST_Tache;
    struct Cas {
        const char* nom;
        std::function<void()> geste;
    };
    for (const Cas& c :
         {Cas{"Ctrl+clic",
              [&] {
                  QTest::mouseClick(liste->viewport(), Qt::LeftButton, Qt::ControlModifier,
                                    liste->visualRect(liste->model()->index(1, 0)).center());
              }},
          Cas{"Ctrl+Espace", [&] { QTest::keyClick(liste, Qt::Key_Space, Qt::ControlModifier); }},
          Cas{"clic sous la derniere ligne", [&] {
                  QTest::mouseClick(liste->viewport(), Qt::LeftButton, {},
                                    QPoint(10, 3 * liste->hauteur_ligne() + 20));
              }}}) {
        // Chosen afresh for each case, so that one failing gesture does not spoil the next.
        cliquer_ligne(1);
        const QStringList avant = details();
        c.geste();
        EXPECT_EQ(FRM_maitre->ligne_selectionnee(), 1) << c.nom;
        EXPECT_EQ(boutons(), "110") << c.nom;
        EXPECT_EQ(details(), avant) << c.nom;
    }
}

TEST_F(Maitre, EntreePresseLeBoutonQuiALeFocus) {
    demarrer_avec(trois);
    auto* m = FRM_maitre;
    for (auto [touche, modificateur] :
         {std::pair{Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Enter, Qt::KeypadModifier}}) {
        const std::string nom = touche == Qt::Key_Return ? "Entree" : "Entree du pave";
        cliquer_ligne(0);
        std::vector<std::unique_ptr<QSignalSpy>> espions;
        for (QPushButton* b : {m->BT_ajouter, m->BT_modifier, m->BT_supprimer, m->BT_enregistrer}) {
            espions.push_back(std::make_unique<QSignalSpy>(b, &QPushButton::clicked));
        }
        // In the list, Enter does nothing.
        m->LST_Tache->setFocus();
        QTest::keyClick(m->LST_Tache, touche, modificateur);
        for (auto& e : espions) EXPECT_EQ(e->count(), 0) << nom;
        EXPECT_EQ(m->ligne_selectionnee(), 0) << nom;
        EXPECT_FALSE(FRM_saisie->isVisible());
        // Each button, focused, is pressed; the dialog they open is closed.
        std::size_t rang = 0;
        for (QPushButton* b : {m->BT_ajouter, m->BT_modifier, m->BT_supprimer, m->BT_enregistrer}) {
            ASSERT_TRUE(b->isEnabled()) << b->objectName().toStdString();
            bool dialogue = false;
            QTimer::singleShot(0, [&] {
                dialogue = FRM_saisie->isVisible();
                if (dialogue) FRM_saisie->close();
            });
            b->setFocus();
            QTest::keyClick(b, touche, modificateur);
            attendre_disque();
            EXPECT_EQ(espions[rang]->count(), 1) << nom << " " << b->objectName().toStdString();
            EXPECT_EQ(dialogue, rang < 2) << nom << " " << b->objectName().toStdString();
            QApplication::processEvents();
            ++rang;
        }
        EXPECT_EQ(boutons(), "000") << nom;  // removed, then saved
        // The About window's OK.
        bool montre = false;
        QTimer::singleShot(0, [&] {
            montre = FRM_apropos->isVisible();
            FRM_apropos->Button1->setFocus();
            QTest::keyClick(FRM_apropos->Button1, touche, modificateur);
            if (FRM_apropos->isVisible()) FRM_apropos->close();
        });
        FRM_maitre->Apropos2->trigger();
        EXPECT_TRUE(montre) << nom;
        EXPECT_EQ(FRM_apropos->resultat_modal(), ui::mrOK) << nom;
    }
    EXPECT_EQ(lignes(), QStringList{"Rendez-vous"});
    EXPECT_TRUE(messages.empty());
}

TEST_F(Maitre, LaSaisieVaALaDescription) {
    demarrer_avec(trois);
    cliquer_ligne(0);
    auto* m = FRM_maitre;
    struct Etape {
        const char* nom;
        QPushButton* bouton;
        int ligne;          // selected before the button, or -1
        const char* focus;  // where the keyboard is when the dialog opens
        std::function<void(TFRM_saisie&)> fin;
    };
    static const auto valider_au_clavier = [](TFRM_saisie& s) {
        s.BT_valider->setFocus();
        QTest::keyClick(s.BT_valider, Qt::Key_Return);
    };
    const std::vector<Etape> parcours = {
        {"premier Ajouter", m->BT_ajouter, -1, "EDT_libelle",
         [&](TFRM_saisie& s) {
             taper_au_focus("Un");
             s.EDT_date_expiration->setText("1/1/2030");
             valider_au_clavier(s);
         }},
        {"Ajouter apres Valider", m->BT_ajouter, -1, "EDT_libelle",
         [](TFRM_saisie& s) {
             taper_au_focus("Deux");
             EXPECT_EQ(s.EDT_libelle->text(), "Deux");
             s.BT_annuler->setFocus();
             QTest::keyClick(s.BT_annuler, Qt::Key_Space);
         }},
        {"Ajouter apres Annuler", m->BT_ajouter, -1, "EDT_libelle",
         [](TFRM_saisie& s) { s.close(); }},
        {"Modifier", m->BT_modifier, 0, "EDT_libelle", valider_au_clavier},
        {"Modifier apres Valider", m->BT_modifier, 0, "BT_valider",
         [](TFRM_saisie& s) {
             s.EDT_date_expiration->setFocus();
             s.close();
         }},
        {"Modifier, date non surveillee", m->BT_modifier, 1, "EDT_libelle",
         [](TFRM_saisie& s) {
             taper_au_focus("!");
             EXPECT_EQ(s.EDT_libelle->text(), "Sans date!");
             valider_au_clavier(s);
         }},
        {"Ajouter apres Modifier", m->BT_ajouter, -1, "EDT_libelle",
         [](TFRM_saisie& s) {
             taper_au_focus("Trois");
             s.CKB_date->setChecked(false);
             valider_au_clavier(s);
         }},
    };
    for (const Etape& e : parcours) {
        if (e.ligne >= 0) cliquer_ligne(e.ligne);
        QString vu;
        avec_dialogue(e.bouton, [&](TFRM_saisie& s) {
            vu = focus();
            e.fin(s);
        });
        EXPECT_EQ(vu, e.focus) << e.nom;
    }
    EXPECT_EQ(lignes(),
              (QStringList{"Payer le loyer", "Sans date!", "Rendez-vous", "Un", "Trois"}));
}

TEST_F(Maitre, ModifierUneDateImpossibleAAfficherDemandeUneDate) {
    for (double date : {std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(), -700000.0, 3000000.0}) {
        demarrer_avec({tache("Bizarre", date, 1)});
        cliquer_ligne(0);
        bool ouvert = false;
        avec_dialogue(FRM_maitre->BT_modifier, [&](TFRM_saisie& s) {
            EXPECT_EQ(s.EDT_date_expiration->text(), "") << date;
            EXPECT_TRUE(s.CKB_date->isChecked());
            s.BT_valider->click();
            ouvert = s.isVisible() && s.resultat_modal() == ui::mrAucun;
        });
        EXPECT_TRUE(ouvert) << date;
        ASSERT_EQ(messages.size(), 1u) << date;
        EXPECT_EQ(messages[0].texte, "Veuillez saisir une date valide");
        EXPECT_EQ(boutons(), "110") << date;
        const double garde = FRM_maitre->taches()[0].date_expiration;
        EXPECT_EQ(std::memcmp(&garde, &date, sizeof date), 0) << date;
        ui::terminer();
        messages.clear();
    }
}

TEST_F(Maitre, OctetsSansCaractereGardesParModifier) {
    for (char octet : {'\x81', '\x8D', '\x8F', '\x90', '\x9D'}) {
        const std::string libelle = std::string("a") + octet + "b";
        demarrer_avec({tache(libelle, 36892, 0)});
        cliquer_ligne(0);
        avec_dialogue(FRM_maitre->BT_modifier, [&](TFRM_saisie& s) {
            s.EDT_libelle->setFocus();
            s.EDT_libelle->end(false);
            taper_au_focus(QString::fromUtf8("日c"));
            s.BT_valider->click();
        });
        EXPECT_EQ(FRM_maitre->taches()[0].texte(), libelle + "c") << int(octet & 0xFF);
        EXPECT_EQ(boutons(), "111");
        ui::terminer();
    }
}

// ---- "Générer Autorun"

const std::string autorun = "[autorun]\ropen=quorvane.exe";

TEST_F(Maitre, AutorunEcritToujoursExactementSes27Octets) {
    demarrer_avec({});
    for (const char* avant : {"", "court", "une version bien plus longue que vingt-sept octets"}) {
        fs::remove(dir / "autorun.inf");
        if (*avant) ecrire_octets(dir / "autorun.inf", avant);
        for (int fois = 0; fois < 2; ++fois) {
            messages.clear();
            FRM_maitre->GnrerAutologon1->trigger();
            attendre_disque();
            EXPECT_EQ(lire_octets(dir / "autorun.inf"), autorun) << avant;
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].titre, "Information");
            const QStringList morceaux = messages[0].texte.split('\r');
            ASSERT_EQ(morceaux.size(), 3);
            EXPECT_EQ(morceaux[0], QString::fromUtf8("Autorun.inf crée dans : "));
            EXPECT_EQ(morceaux[1], QString::fromStdString((dir.chemin() / "").string()));
            EXPECT_TRUE(morceaux[1].endsWith(QChar(fs::path::preferred_separator)));
            EXPECT_EQ(morceaux[2],
                      QString::fromUtf8("vous devez le copier à la racine de votre HDD "
                                        "ou de votre clef USB avec Quorvane.exe"));
        }
    }
    EXPECT_EQ(autorun.size(), 27u);
}

// Without write rights (a child without root's rights): POSIX only.
#ifndef _WIN32
// The program starts in the child: a forked child has no worker thread.
TEST_F(Maitre, AutorunDansUnRepertoireEnLectureSeule) {
    fs::create_directory(dir / "ferme");
    ecrire_octets(dir / "ferme" / "autorun.inf", "ancien");
    fs::permissions(dir / "ferme" / "autorun.inf", fs::perms::owner_read | fs::perms::others_read);
    fs::create_directory(dir / "vide");
    for (const char* sous : {"ferme", "vide"}) {
        fs::permissions(dir / sous,
                        fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    }
    for (const char* sous : {"ferme", "vide"}) {
        const std::string r = dans_enfant(
            [&] {
                plateforme::forcer_repertoire_programme(dir / sous);
                demarrer_programme();
                passer_le_demarrage();
                messages.clear();
                FRM_maitre->GnrerAutologon1->trigger();
                attendre_disque();
                return messages.size() == 1
                           ? (messages[0].titre + "|" + messages[0].texte).toStdString()
                           : std::string("messages: ") + std::to_string(messages.size());
            },
            {.sans_privileges = true});
        EXPECT_EQ(r, "Erreur|Impossible d'écrire autorun.inf dans : \r" +
                         (dir / sous / "").string() + "\rAccès au fichier refusé")
            << sous;
    }
    EXPECT_EQ(lire_octets(dir / "ferme" / "autorun.inf"), "ancien");
    EXPECT_FALSE(fs::exists(dir / "vide" / "autorun.inf"));
}

TEST_F(Maitre, AutorunRemplaceUnLienSansLeSuivre) {
    // A key may carry a link planted in its place.
    demarrer_avec({});
    fs::create_directory(dir / "cle");
    ecrire_octets(dir / "victime.txt", "a garder");
    fs::create_symlink("../victime.txt", dir / "cle" / "autorun.inf");
    plateforme::forcer_repertoire_programme(dir / "cle");
    FRM_maitre->GnrerAutologon1->trigger();
    attendre_disque();
    EXPECT_EQ(lire_octets(dir / "victime.txt"), "a garder");
    EXPECT_FALSE(fs::is_symlink(dir / "cle" / "autorun.inf"));
    EXPECT_EQ(lire_octets(dir / "cle" / "autorun.inf"), autorun);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].titre, "Information");
}

TEST_F(Maitre, AutorunRefuseCeQuiNEstPasUnFichier) {
    ASSERT_EQ(::mkfifo((dir / "autorun.inf").c_str(), 0666), 0);
    const std::string r = dans_enfant(
        [&] {
            ::alarm(10);  // nobody reads the pipe
            demarrer_avec({});
            FRM_maitre->GnrerAutologon1->trigger();
            attendre_disque();
            return messages.size() == 1
                       ? (messages[0].titre + "|" + messages[0].texte).toStdString()
                       : std::string("messages: ") + std::to_string(messages.size());
        },
        {});
    EXPECT_EQ(r, "Erreur|Impossible d'écrire autorun.inf dans : \r" + (dir / "").string() +
                     "\rAccès au fichier refusé");
    EXPECT_EQ(fs::status(dir / "autorun.inf").type(), fs::file_type::fifo);
}

// The key the program and its list are on, pulled and plugged back at the
// same mount point (a tmpfs of a private mount namespace): the list another
// machine saved there meanwhile shows, without a word, and a conflict copy
// a sync engine leaves there afterwards comes back into it.
TEST_F(Maitre, LaFenetreSuitLaListeDUneCleRebranchee) {
    const std::string r = dans_enfant(
        [&]() -> std::string {
            ::alarm(30);
            if (std::string e = monter_tmpfs(dir.chemin().string(), 1 << 20); !e.empty()) return e;
            demarrer_avec(trois);
            if (::umount(dir.chemin().c_str()) != 0) {
                return std::string("umount: ") + std::strerror(errno);
            }
            QTest::qWait(1500);
            if (std::string e = monter_tmpfs(dir.chemin().string(), 1 << 20); !e.empty()) return e;
            ecrire_liste({trois[1], tache("de l'autre machine", 36892, 0)});
            const auto attendre_lignes = [&](int n) {
                return QTest::qWaitFor([&] { return lignes().size() == n; }, 4000);
            };
            std::string vu;
            if (attendre_lignes(2) && messages.empty()) {
                ecrire_octets(dir / "liste.sync-conflict-20261215-222816-42MXZSK.dat",
                              octets_de(tache("de la copie", 36892, 0)));
                if (attendre_lignes(3)) vu = lignes().join('|').toStdString();
            }
            if (vu.empty()) {
                vu = "lignes: " + lignes().join('|').toStdString() +
                     ", messages: " + std::to_string(messages.size());
            }
            ::umount(dir.chemin().c_str());
            return vu;
        },
        {.montages_prives = true});
    EXPECT_EQ(r, "Sans date|de l'autre machine|de la copie");
}

TEST_F(Maitre, AutorunDansUnRepertoireAuNomQuiNEstPasDeLUtf8) {
    demarrer_avec({});
    const fs::path cle = dir / "cl\xE9";  // Latin-1 bytes
    fs::create_directory(cle);
    plateforme::forcer_repertoire_programme(cle);
    FRM_maitre->GnrerAutologon1->trigger();
    attendre_disque();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].titre, "Information");
    EXPECT_EQ(messages[0].texte.split('\r')[1],
              QString::fromStdString(dir.chemin().string()) + QString::fromUtf8("/cl\uFFFD/"));
    EXPECT_EQ(lire_octets(cle / "autorun.inf"), autorun);
}
#endif

}  // namespace
}  // namespace qv::test
