/*
 * Drives the main window, the entry dialog and the autorun command through real widget events,
 * then compares the window, the in-memory records and the bytes on disk. A test writes liste.dat,
 * starts the program, acts on it through the fixture's helpers and reads the result back as plain
 * strings. The windows are globals recreated by a start, so a test that starts the program twice
 * ends the first run with ui::terminer(). Message boxes land in `messages` and take their answers
 * from `reponses`, which lets a test run without a user.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>

#include "U_maitre.h"
#include "U_saisie.h"
#include "banc.h"
#include "dates.h"
#include "demarrage.h"
#ifndef _WIN32
#include "enfant.h"
#endif
#include "plateforme_interne.h"
#include "programme.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;
using ui::FRM_maitre;
using ui::FRM_saisie;
using ui::TFRM_saisie;

class Maitre : public BancApp {
  protected:
    void SetUp() override {
        BancApp::SetUp();
        // The three records cover the cases shown in the window: a future date, no date (check
        // flag 0 with 36892), and a fixed date. The creation days 45000, 45001 and 45002 differ,
        // so details taken from the wrong row show up: 45001 reads 16/03/2023 and 45002 reads
        // 17/03/2023.
        trois = {tache("Payer le loyer", aujourdhui + 20, 1, 45000, '\x11'),
                 tache("Sans date", 36892, 0, 45001, '\x22'),
                 tache("Rendez-vous", *depuis_civile(2024, 4, 2), 1, 45002, '\x33')};
    }
    // The list has to be on disk before the start, which loads it. Messages raised during startup
    // are dropped at the end, so a test counts from zero.
    void demarrer_avec(const std::vector<TTache>& taches) {
        ecrire_liste(taches);
        demarrer_programme();
        passer_le_demarrage();
        messages.clear();
    }
    // Presses `bouton` and, inside the entry dialog, runs `dans_dialogue`.
    void avec_dialogue(QPushButton* bouton,
                       const std::function<void(TFRM_saisie&)>& dans_dialogue) {
        bool vu = false;
        // The timer is armed before the click because click() does not return while the modal
        // dialog is open; the dialog's own event loop fires it. The lambda captures locals by
        // reference and so has to run before click() returns.
        QTimer::singleShot(0, [&] {
            vu = FRM_saisie->isVisible();
            dans_dialogue(*FRM_saisie);
            // A callback that leaves the dialog open would otherwise block click() for good.
            if (FRM_saisie->isVisible()) FRM_saisie->close();
        });
        bouton->click();
        EXPECT_TRUE(vu);
    }
    // Fills the dialog and validates it. If the button is disabled its click() does nothing, and
    // avec_dialogue then closes the dialog without validating.
    void valider(QPushButton* bouton, const QString& texte, const QString& date, bool coche) {
        avec_dialogue(bouton, [&](TFRM_saisie& s) {
            s.EDT_libelle->setText(texte);
            s.CKB_date->setChecked(coche);
            s.EDT_date_expiration->setText(date);
            s.BT_valider->click();
        });
    }
    void cliquer_ligne(int ligne) {
        const QModelIndex i = FRM_maitre->LST_Tache->model()->index(ligne, 0);
        // Item views receive mouse events on their viewport, and visualRect() is in viewport
        // coordinates, so the click goes there and not to the list widget itself.
        QTest::mouseClick(FRM_maitre->LST_Tache->viewport(), Qt::LeftButton, {},
                          FRM_maitre->LST_Tache->visualRect(i).center());
    }
    QStringList lignes() const {
        QStringList l;
        auto* m = FRM_maitre->LST_Tache->model();
        for (int i = 0; i < m->rowCount(); ++i) l << m->index(i, 0).data().toString();
        return l;
    }
    QStringList details() const {
        return {FRM_maitre->EDT_detail->text(), FRM_maitre->EDT_creation->text(),
                FRM_maitre->EDT_expiration->text()};
    }
    // Modifier, Supprimer, Enregistrer.
    std::string boutons() const {
        // Packs the three states into one string so that a single comparison checks them together:
        // "110" means a row is selected and nothing needs saving, "001" the reverse.
        std::string s;
        for (auto* b :
             {FRM_maitre->BT_modifier, FRM_maitre->BT_supprimer, FRM_maitre->BT_enregistrer}) {
            s += b->isEnabled() ? '1' : '0';
        }
        return s;
    }
    // Returns whether the program ended. A close refused at the confirmation leaves `termine`
    // false.
    bool fermer() {
        FRM_maitre->close();
        return termine;
    }
    std::vector<TTache> trois;
};

TEST_F(Maitre, AuDemarrageRienNEstSelectionne) {
    // The pass without a list comes first, since demarrer_avec leaves a liste.dat that a later
    // start would load.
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
        ui::terminer();
        // Without this reset, the second pass's fermer() would return true even if its close had
        // been refused.
        termine = false;
    }
}

TEST_F(Maitre, DetailsDeLaLigneChoisie) {
    demarrer_avec(trois);
    EXPECT_EQ(lignes(), (QStringList{"Payer le loyer", "Sans date", "Rendez-vous"}));
    cliquer_ligne(2);
    // Row 2 was created on day 45002, hence 17/03/2023.
    EXPECT_EQ(details(), (QStringList{"Rendez-vous", "17/03/2023", "02/04/2024"}));
    EXPECT_EQ(boutons(), "110");
    // Keyboard: arrow keys and a description's first letters.
    QTest::keyClick(FRM_maitre->LST_Tache, Qt::Key_Up);
    // With the check flag at 0 the stored 36892 is not shown as a date; the field reads "Non
    // définie".
    EXPECT_EQ(details(), (QStringList{"Sans date", "16/03/2023", "Non définie"}));
    QTest::keyClicks(FRM_maitre->LST_Tache, "Pa");
    EXPECT_EQ(FRM_maitre->ligne_selectionnee(), 0);
    EXPECT_EQ(details()[0], "Payer le loyer");
}

// Adding appends at the end and leaves the selection where it was: row 1 stays selected with the
// same details while the new record takes index 3.
TEST_F(Maitre, AjouterPendantUneSelection) {
    demarrer_avec(trois);
    cliquer_ligne(1);
    const QStringList avant = details();
    valider(FRM_maitre->BT_ajouter, QString::fromUtf8("Réviser la chaudière"), "15/10/2024", true);
    EXPECT_EQ(lignes().last(), QString::fromUtf8("Réviser la chaudière"));
    EXPECT_EQ(FRM_maitre->ligne_selectionnee(), 1);
    EXPECT_EQ(details(), avant);
    EXPECT_EQ(boutons(), "111");
    const TTache& t = FRM_maitre->taches[3];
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
    // The second dialog was closed without validating, so the count stays at 4.
    EXPECT_EQ(lignes().size(), 4);
}

TEST_F(Maitre, AjouterSansDateEtTexteTropLong) {
    demarrer_avec({});
    avec_dialogue(FRM_maitre->BT_ajouter, [](TFRM_saisie& s) {
        // The limit has to be raised before setText(), because QLineEdit cuts text to its maximum
        // length. The 60 characters then reach validation, which keeps 50.
        s.EDT_libelle->setMaxLength(100);  // a longer text reaching the field
        s.EDT_libelle->setText(QString(60, QChar('x')));
        s.CKB_date->setChecked(false);
        s.BT_valider->click();
    });
    ASSERT_EQ(FRM_maitre->nb_taches(), 1);
    EXPECT_EQ(lignes(), QStringList{QString(50, QChar('x'))});
    // An unchecked date is stored as 36892 with flag 0, the same pair as the "Sans date" record in
    // the fixture.
    EXPECT_EQ(FRM_maitre->taches[0].date_expiration, 36892.0);
    EXPECT_EQ(FRM_maitre->taches[0].verifier_date, 0);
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
    // Editing replaces the text and the expiry but keeps the original creation day.
    EXPECT_EQ(FRM_maitre->taches[1].date_creation, 45001.0);
    // Shown with its date and validated unchanged, it keeps that date.
    avec_dialogue(FRM_maitre->BT_modifier, [](TFRM_saisie& s) {
        EXPECT_EQ(s.EDT_date_expiration->text(), "01/05/2024");
        EXPECT_TRUE(s.CKB_date->isChecked());
        s.BT_valider->click();
    });
    EXPECT_EQ(FRM_maitre->taches[1].date_expiration, *depuis_civile(2024, 5, 1));
}

TEST_F(Maitre, AnnulerOuFermerLeDialogueNeChangeRien) {
    demarrer_avec(trois);
    cliquer_ligne(0);
    const QStringList avant = details();
    // A row is selected beforehand because Modifier is disabled without one. Both buttons are
    // tried with the cancel button and with a plain close of the dialog.
    for (QPushButton* b : {FRM_maitre->BT_ajouter, FRM_maitre->BT_modifier}) {
        avec_dialogue(b, [](TFRM_saisie& s) {
            s.EDT_libelle->setText("autre");
            s.BT_annuler->click();
        });
        avec_dialogue(b, [](TFRM_saisie& s) { s.close(); });
    }
    EXPECT_EQ(lignes(), (QStringList{"Payer le loyer", "Sans date", "Rendez-vous"}));
    EXPECT_EQ(details(), avant);
    // The final 0 shows that a cancelled entry does not count as a change to save.
    EXPECT_EQ(boutons(), "110");
}

TEST_F(Maitre, Supprimer) {
    struct Cas {
        int ligne;
        QStringList reste;
    };
    // Removing the first row shifts the others up; removing the last shifts nothing.
    for (const Cas& c :
         {Cas{0, {"Sans date", "Rendez-vous"}}, Cas{2, {"Payer le loyer", "Sans date"}}}) {
        demarrer_avec(trois);
        cliquer_ligne(c.ligne);
        FRM_maitre->BT_supprimer->click();
        EXPECT_EQ(lignes(), c.reste);
        // The records and the displayed rows are separate, so this checks that they moved
        // together: after row 0 goes, record 0 must be "Sans date".
        EXPECT_EQ(FRM_maitre->taches[0].texte(), ui::vers_1252(c.reste[0]));
        EXPECT_EQ(FRM_maitre->ligne_selectionnee(), -1);
        EXPECT_EQ(details(), (QStringList{"", "", ""}));
        EXPECT_EQ(boutons(), "001");
        ui::terminer();
    }
    // Deleting the sole record must leave an empty list, with no row or record behind.
    demarrer_avec({trois[0]});
    cliquer_ligne(0);
    FRM_maitre->BT_supprimer->click();
    EXPECT_EQ(FRM_maitre->nb_taches(), 0);
    EXPECT_TRUE(lignes().isEmpty());
}

TEST_F(Maitre, ModificationsNonEnregistrees) {
    const std::string contenu = octets_de(trois[0]) + octets_de(trois[1]);
    demarrer_avec({trois[0], trois[1]});
    // The added memo is deleted again, so the content equals the file once more, yet the save
    // button stays enabled: what counts is that edits took place, not whether the result differs.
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
    FRM_maitre->Quitter1->trigger();
    EXPECT_TRUE(termine);
    // `messages` was not cleared since the first question, so two entries mean that Quitter asked
    // exactly once.
    EXPECT_EQ(messages.size(), 2u);
    // The file still holds the bytes written before the start, so leaving with OK saved nothing.
    EXPECT_EQ(lire_octets(dir / "liste.dat"), contenu);
}

TEST_F(Maitre, EnregistrerPuisFermerSansQuestion) {
    demarrer_avec(trois);
    cliquer_ligne(0);
    FRM_maitre->BT_supprimer->click();
    valider(FRM_maitre->BT_ajouter, QString::fromUtf8("Noël"), "24/12/2024", true);
    FRM_maitre->BT_enregistrer->click();
    EXPECT_EQ(boutons(), "000");
    // The ë is one byte here (0xEB), so the text takes 4 bytes; in UTF-8 it would take 5 and the
    // comparison would fail.
    TTache nouveau = tache("No\xEBl", *depuis_civile(2024, 12, 24), 1, aujourdhui);
    // The comparison covers whole records, including the bytes after the text. The program must
    // write zeros there, so whatever tache() left from offset 4 onward is cleared.
    std::memset(nouveau.libelle + 4, 0, sizeof nouveau.libelle - 4);
    EXPECT_EQ(lire_octets(dir / "liste.dat"),
              octets_de(trois[1]) + octets_de(trois[2]) + octets_de(nouveau));
    EXPECT_TRUE(fermer());
    EXPECT_TRUE(messages.empty());
}

TEST_F(Maitre, EnregistrementEchoue) {
    demarrer_avec(trois);
    // The parent directory does not exist, so the file cannot be created. The path changes after
    // the start, which leaves loading unaffected.
    FRM_maitre->chemin_liste = dir / "absent" / "liste.dat";
    valider(FRM_maitre->BT_ajouter, "x", "", false);
    FRM_maitre->BT_enregistrer->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, -1);
    EXPECT_EQ(messages[0].texte, "Nom de fichier incorrect.");
    // A failed save must keep the changes marked as unsaved, so that the user can try again.
    EXPECT_EQ(boutons(), "001");
}

TEST_F(Maitre, Disposition) {
    demarrer_avec({});
    EXPECT_EQ(FRM_maitre->windowTitle(), "Quorvane");
    EXPECT_EQ(FRM_maitre->pos(), QPoint(266, 259));
    // The window opens at its minimum size, so it can grow but not shrink.
    EXPECT_EQ(FRM_maitre->minimumSize(), FRM_maitre->size());
    EXPECT_EQ(FRM_maitre->Panel1->height(), 121);
    EXPECT_GE(FRM_maitre->LST_Tache->height(), 369);
    for (auto [action, tag] : {std::pair{FRM_maitre->GnrerAutologon1, 11},
                               {FRM_maitre->Quitter1, 12},
                               {FRM_maitre->Apropos2, 21}}) {
        EXPECT_EQ(action->property("Tag").toInt(), tag);
    }
    EXPECT_EQ(FRM_maitre->GnrerAutologon1->text(), QString::fromUtf8("Générer Autorun"));
    QWidget* w = FRM_maitre->LST_Tache;
    QStringList ordre;
    // Follows Qt's focus chain, skipping widgets that Tab does not reach, and records the next
    // eight. The chain is circular and the list itself takes Tab, so the inner loop ends.
    for (int i = 0; i < 8; ++i, w = w->nextInFocusChain()) {
        while (!(w->focusPolicy() & Qt::TabFocus)) w = w->nextInFocusChain();
        ordre << w->objectName();
    }
    EXPECT_EQ(ordre, (QStringList{"LST_Tache", "BT_ajouter", "BT_supprimer", "BT_enregistrer",
                                  "EDT_detail", "EDT_expiration", "EDT_creation", "BT_modifier"}));
}

// ---- "Générer Autorun"

const std::string autorun = "[autorun]\ropen=quorvane.exe";

TEST_F(Maitre, AutorunEcritToujoursExactementSes27Octets) {
    demarrer_avec({});
    // The earlier content is absent, shorter or longer than the new text. The longer one shows
    // that the old file is truncated and leaves no tail.
    for (const char* avant : {"", "court", "une version bien plus longue que vingt-sept octets"}) {
        fs::remove(dir / "autorun.inf");
        if (*avant) ecrire_octets(dir / "autorun.inf", avant);
        // The second round overwrites the file the command has just written.
        for (int fois = 0; fois < 2; ++fois) {
            messages.clear();
            FRM_maitre->GnrerAutologon1->trigger();
            EXPECT_EQ(lire_octets(dir / "autorun.inf"), autorun) << avant;
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].titre, "Information");
            const QStringList morceaux = messages[0].texte.split('\r');
            ASSERT_EQ(morceaux.size(), 3);
            EXPECT_EQ(morceaux[0], QString::fromUtf8("Autorun.inf crée dans : "));
            // Appending an empty component gives the directory a trailing separator, as the
            // message shows it.
            EXPECT_EQ(morceaux[1], QString::fromStdString((dir.chemin() / "").string()));
            EXPECT_TRUE(morceaux[1].endsWith(QChar(fs::path::preferred_separator)));
            EXPECT_EQ(morceaux[2],
                      QString::fromUtf8("vous devez le copier à la racine de votre HDD "
                                        "ou de votre clef USB avec Quorvane.exe"));
        }
    }
    // 9 bytes for "[autorun]", 1 for the carriage return and 17 for "open=quorvane.exe" make 27,
    // with no line end after the last line.
    EXPECT_EQ(autorun.size(), 27u);
}

// Without write rights (a child without root's rights): POSIX only.
#ifndef _WIN32
TEST_F(Maitre, AutorunDansUnRepertoireEnLectureSeule) {
    demarrer_avec({});
    // Two ways to be refused: "ferme" holds a read-only autorun.inf, while "vide" has none and its
    // directory gives others no right to create one.
    fs::create_directory(dir / "ferme");
    ecrire_octets(dir / "ferme" / "autorun.inf", "ancien");
    fs::permissions(dir / "ferme" / "autorun.inf", fs::perms::owner_read | fs::perms::others_read);
    fs::create_directory(dir / "vide");
    for (const char* sous : {"ferme", "vide"}) {
        fs::permissions(dir / sous,
                        fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    }
    for (const char* sous : {"ferme", "vide"}) {
        // The child drops its privileges because root ignores permission bits. It hands its result
        // back as a string, which the parent then compares.
        const std::string r = dans_enfant(
            [&] {
                plateforme::forcer_repertoire_programme(dir / sous);
                messages.clear();
                FRM_maitre->GnrerAutologon1->trigger();
                // If there is not exactly one message, the count is returned instead, so the
                // failed comparison shows how many there were.
                return messages.size() == 1
                           ? (messages[0].titre + "|" + messages[0].texte).toStdString()
                           : std::string("messages: ") + std::to_string(messages.size());
            },
            {.sans_privileges = true});
        EXPECT_EQ(r, "Erreur|Impossible d'écrire autorun.inf dans : \r" +
                         (dir / sous / "").string() + "\rAccès au fichier refusé")
            << sous;
    }
    // A refused write must neither empty the existing file nor leave a new one behind.
    EXPECT_EQ(lire_octets(dir / "ferme" / "autorun.inf"), "ancien");
    EXPECT_FALSE(fs::exists(dir / "vide" / "autorun.inf"));
}

#endif

}  // namespace
}  // namespace qv::test
