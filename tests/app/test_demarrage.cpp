// The start-up: the splash, then the main window and the reminders; the
// About window and the version block.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <cstdlib>
#include <filesystem>

#include "U_apropos.h"
#include "U_maitre.h"
#include "banc.h"
#include "demarrage.h"
#ifndef _WIN32
#include "enfant.h"
#endif
#include "fichiers.h"
#include "programme.h"

namespace qv::test {
namespace {

using ui::FRM_apropos;
using ui::FRM_maitre;
namespace fs = std::filesystem;

// Notes when the About window is painted.
struct Peinture : QObject {
    // Borrowed, not owned: it must point to a live list before the filter is installed. The test
    // points it to the fixture's own step list, so paints fall in sequence among the steps noted
    // there.
    std::vector<std::string>* etapes;
    bool eventFilter(QObject* o, QEvent* e) override {
        // Installed on qApp, the filter receives the events of every object in the application,
        // hence the check on the object's name.
        if (e->type() == QEvent::Paint && o->objectName() == "TFRM_apropos") {
            // Paints in a row count as one: a window painted three times between two steps still
            // leaves a single "peinture".
            if (etapes->empty() || etapes->back() != "peinture") etapes->push_back("peinture");
        }
        // False lets the event go on to its receiver; true would swallow it and the window would
        // never be drawn.
        return false;
    }
};

using Demarrage = BancApp;

TEST_F(Demarrage, OrdreDesEtapes) {
    Peinture peinture;
    peinture.etapes = &etapes;
    qApp->installEventFilter(&peinture);
    demarrer_programme();
    // Removed before the checks, so that later paints add nothing to the list.
    qApp->removeEventFilter(&peinture);
    // The first four steps are compared. "peinture" before "maitre cree" shows that the splash was
    // really drawn, not just created, before the main window was built.
    const std::vector<std::string> debut(etapes.begin(), etapes.begin() + 4);
    EXPECT_EQ(debut, (std::vector<std::string>{"apropos cree", "peinture", "apropos peint",
                                               "maitre cree"}));
    EXPECT_TRUE(FRM_apropos->isVisible());
    EXPECT_FALSE(FRM_apropos->Button1->isVisibleTo(FRM_apropos));
    // An interval of 0 means the splash's countdown has not begun: the main window's first
    // activation sets it to 3000.
    EXPECT_EQ(FRM_apropos->Timer1->Interval(), 0);
    EXPECT_TRUE(FRM_apropos->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(FRM_apropos->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(FRM_maitre->isVisible());
    EXPECT_FALSE(ui::FRM_saisie == nullptr);
    EXPECT_EQ(ui::titre_application(), "Quorvane");
    EXPECT_EQ(FRM_maitre->chemin_liste, dir / "liste.dat");
    EXPECT_FALSE(FRM_apropos->Image1->pixmap().isNull());
    EXPECT_EQ(QApplication::windowIcon().availableSizes().size(), 4);
}

TEST_F(Demarrage, PremiereActivationSeule) {
    ecrire_liste({tache("a", 0, 0), tache("b", 0, 0)});
    demarrer_programme();
    FRM_maitre->FormActivate();
    attendre_disque();
    EXPECT_EQ(FRM_apropos->Timer1->Interval(), 3000);
    EXPECT_EQ(FRM_maitre->nb_taches(), 2);
    EXPECT_EQ(FRM_maitre->LST_Tache->model()->rowCount(), 2);
    // Later activations neither load again nor restart the timer.
    ecrire_liste({tache("a", 0, 0), tache("b", 0, 0), tache("c", 0, 0)});
    // Both traces of the first activation are upset on purpose: a second load would give 3 memos
    // instead of 2, and a restarted timer would read 3000 instead of 0.
    FRM_apropos->Timer1->definir_Interval(0);
    FRM_maitre->FormActivate();
    attendre_disque();
    EXPECT_EQ(FRM_maitre->nb_taches(), 2);
    EXPECT_EQ(FRM_apropos->Timer1->Interval(), 0);
}

TEST_F(Demarrage, FinDuSplashEtRappels) {
    // The list holds one byte per character, so \xF4 is the "ô" that the message below shows in
    // UTF-8. The expected text puts yesterday at 09/03/2024. Of the three memos, the one expired
    // and the one due in 2 days are announced; the one due in 3 days is not.
    ecrire_liste({tache("Imp\xF4ts", aujourdhui - 1, 1), tache("Pneus", aujourdhui + 2, 1),
                  tache("Plus tard", aujourdhui + 3, 1)});
    demarrer_programme();
    FRM_maitre->FormActivate();
    attendre_disque();
    EXPECT_TRUE(messages.empty());
    // Calling the timer's handler directly ends the splash at once, without waiting the three
    // seconds.
    FRM_apropos->Timer1Timer();
    EXPECT_EQ(FRM_apropos->Timer1->Interval(), 0);
    EXPECT_FALSE(FRM_apropos->isVisible());
    // The window is hidden by now, so isVisible would be false whatever the button's state;
    // isVisibleTo tells whether the button would show along with its window.
    EXPECT_TRUE(FRM_apropos->Button1->isVisibleTo(FRM_apropos));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].titre, "Information");
    EXPECT_EQ(messages[0].boutons, ui::mbOK);
    EXPECT_EQ(messages[0].texte, QString::fromUtf8("Impôts a expiré depuis 09/03/2024\r"
                                                   "Pneus arrive à expiration dans 2 Jours\r"));
}

// A slow key: the splash ends before the list is read. The reminder then
// comes once the load is over, after what the load itself had to say.
TEST_F(Demarrage, LeRappelAttendLaFinDuChargement) {
    ecrire_liste({tache("Imp\xF4ts", aujourdhui - 1, 1)});
    // A second list left beside the first by a file synchroniser. Its memo "Pneus" appears in the
    // reminder below, which shows that the reminder is worked out on the merged list.
    ecrire_octets(dir / "liste.sync-conflict-20240309-101010-ABCDEFG.dat",
                  octets_de(tache("Pneus", aujourdhui + 2, 1)));
    demarrer_programme();
    FRM_maitre->FormActivate();
    FRM_apropos->Timer1Timer();  // before the load's result can come back
    EXPECT_TRUE(messages.empty());
    attendre_disque();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(messages[0].texte.startsWith(QString::fromUtf8("Un mémo enregistré")));
    EXPECT_EQ(messages[1].texte, QString::fromUtf8("Impôts a expiré depuis 09/03/2024\r"
                                                   "Pneus arrive à expiration dans 2 Jours\r"));
    // Runs the event loop a little longer, so that a second reminder still queued would have time
    // to appear.
    QTest::qWait(50);
    EXPECT_EQ(messages.size(), 2u);  // said once
}

TEST_F(Demarrage, LeSplashDureTroisSecondes) {
    ecrire_liste({tache("Aujourd'hui", aujourdhui, 1)});
    demarrer_programme();
    QElapsedTimer chrono;
    // Started before the activation, since that is what arms the timer; started later, the measure
    // would come out too short.
    chrono.start();
    FRM_maitre->FormActivate();
    attendre_disque();
    while (messages.empty() && chrono.elapsed() < 10000) QTest::qWait(20);
    // The wait above gives up after 10 seconds, so a reminder that never comes fails here instead
    // of hanging the test.
    ASSERT_EQ(messages.size(), 1u);
    // 100 ms under the nominal 3000, to allow for a timer that fires slightly early.
    EXPECT_GE(chrono.elapsed(), 2900);
    EXPECT_FALSE(FRM_apropos->isVisible());
}

TEST_F(Demarrage, AProposPendantLeSplashPuisApres) {
    demarrer_programme();
    FRM_maitre->FormActivate();
    attendre_disque();
    // The splash is this same window, already visible, so it cannot be opened as a modal dialog:
    // an error is shown and the splash carries on, its timer untouched.
    FRM_maitre->Apropos2->trigger();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].type, -1);
    EXPECT_EQ(messages[0].titre, "Quorvane");
    EXPECT_EQ(messages[0].texte,
              QString::fromUtf8("Impossible de rendre modale une fenêtre visible."));
    EXPECT_TRUE(FRM_apropos->isVisible());
    EXPECT_EQ(FRM_apropos->Timer1->Interval(), 3000);

    FRM_apropos->Timer1Timer();
    // Twice, to show that closing the window leaves it fit to be opened again.
    for (int fois = 0; fois < 2; ++fois) {
        bool montre = false;
        // Queued before the menu is triggered, because trigger does not return until the modal
        // window closes. The window's own event loop runs this lambda, which looks at the window
        // and then clicks the button that closes it.
        QTimer::singleShot(0, [&] {
            montre = FRM_apropos->isVisible() && FRM_apropos->Button1->isVisible();
            EXPECT_EQ(FRM_apropos->Label7->text(), "1.0.0.0");
            FRM_apropos->Button1->click();
        });
        FRM_maitre->Apropos2->trigger();
        EXPECT_TRUE(montre);
        EXPECT_FALSE(FRM_apropos->isVisible());
    }
    EXPECT_EQ(messages.size(), 1u);
}

TEST_F(Demarrage, ListeAbsenteVideOuIllisible) {
    struct Cas {
        const char* nom;
        std::function<void()> preparer;
    };
    for (const Cas& c :
         {Cas{"absente", [] {}}, Cas{"vide", [&] { ecrire_octets(dir / "liste.dat", ""); }},
          Cas{"reste", [&] { ecrire_octets(dir / "liste.dat", std::string(79, 'x')); }},
          Cas{"repertoire", [&] { fs::create_directory(dir / "liste.dat"); }}}) {
        // Each case starts the whole program on a different "liste.dat". The 79 bytes of "reste"
        // fall one short of an 80-byte record, so they hold no memo.
        c.preparer();
        demarrer_programme();
        passer_le_demarrage();
        EXPECT_TRUE(messages.empty()) << c.nom;
        EXPECT_EQ(FRM_maitre->nb_taches(), 0) << c.nom;
        ui::terminer();
        // remove_all copes with a missing file, a plain file and a directory alike, so each case
        // leaves the folder ready for the next.
        fs::remove_all(dir / "liste.dat");
    }
}

TEST_F(Demarrage, UnEnregistrementInterrompuEstAcheveEtAnnonceUneFois) {
    // A pulled key cut the last save inside its rename: "liste.dat" is
    // empty, the new list whole under the complete name.
    const TTache due = tache("Imp\xF4ts", aujourdhui - 1, 1);
    ecrire_octets(dir / "liste.dat", "");
    ecrire_octets(test::chemin_complet(dir / "liste.dat"), octets_de(due));
    demarrer_programme();
    FRM_maitre->FormActivate();
    attendre_disque();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].titre, "Information");
    EXPECT_EQ(messages[0].boutons, ui::mbOK);
    EXPECT_EQ(messages[0].texte, QString::fromUtf8("Un enregistrement interrompu a été terminé : "
                                                   "la liste a été rétablie."));
    EXPECT_EQ(FRM_maitre->nb_taches(), 1);
    EXPECT_EQ(lire_octets(dir / "liste.dat"), octets_de(due));
    EXPECT_FALSE(fs::exists(test::chemin_complet(dir / "liste.dat")));
    FRM_apropos->Timer1Timer();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].texte, QString::fromUtf8("Impôts a expiré depuis 09/03/2024\r"));
    ui::terminer();
    // The next start finds the list in place: nothing to say.
    messages.clear();
    demarrer_programme();
    FRM_maitre->FormActivate();
    attendre_disque();
    // The splash has not ended in this second start, so the reminder for the expired memo is not
    // due yet and cannot be mistaken for a repeated announcement.
    EXPECT_TRUE(messages.empty());
}

// Without read rights (a child without root's rights): POSIX only.
#ifndef _WIN32
TEST_F(Demarrage, ListeIllisiblePourLUtilisateur) {
    ecrire_liste({tache("secret", aujourdhui, 1)});
    // Root reads a file whatever its mode, so removing the rights has an effect only in a child
    // without privileges.
    fs::permissions(dir / "liste.dat", fs::perms::none);
    const std::string r = dans_enfant(
        [&] {
            demarrer_programme();
            passer_le_demarrage();
            // The counts live in the child's memory; they come back as text for the parent to
            // check, "0 0" being no message and no memo.
            return std::to_string(messages.size()) + " " + std::to_string(FRM_maitre->nb_taches());
        },
        {.sans_privileges = true});
    EXPECT_EQ(r, "0 0");
}

#endif

TEST_F(Demarrage, FermerPendantLeSplashTermine) {
    demarrer_programme();
    FRM_maitre->FormActivate();
    attendre_disque();
    FRM_maitre->close();
    EXPECT_TRUE(termine);
    EXPECT_FALSE(FRM_maitre->isVisible());
    EXPECT_EQ(FRM_maitre->nb_taches(), 0);
}

// The values stay in the active highlight colour while the window is
// inactive, as the splash is; Windows' theme makes the inactive highlight
// the window's own colour, which hid them.
TEST(APropos, ValeursLisiblesFenetreInactive) {
    // The palette belongs to the whole application, so it is kept here and put back at the end for
    // the tests that follow.
    const QPalette avant = QApplication::palette();
    QPalette theme_windows = avant;
    theme_windows.setColor(QPalette::Inactive, QPalette::Highlight,
                           theme_windows.color(QPalette::Inactive, QPalette::Button));
    QApplication::setPalette(theme_windows);
    {
        // Built after the palette is changed, and destroyed by the enclosing block before the old
        // one returns.
        ui::TFRM_apropos fenetre;
        const QColor attendue = theme_windows.color(QPalette::Active, QPalette::Highlight);
        for (QLabel* valeur : {fenetre.Label7, fenetre.Label8, fenetre.Label9, fenetre.Label11}) {
            for (auto groupe : {QPalette::Active, QPalette::Inactive}) {
                // Asking for the label's own foreground role checks the colour its text is drawn
                // in, whichever role the label uses.
                EXPECT_EQ(valeur->palette().color(groupe, valeur->foregroundRole()), attendue)
                    << valeur->objectName().toStdString() << " " << groupe;
            }
        }
    }
    QApplication::setPalette(avant);
}

// Run by the next test in a copy of this program without a version block.
TEST(Version, LabelDuProgrammeCourant) {
    const char* attendue = std::getenv("QV_VERSION_ATTENDUE");
    EXPECT_EQ(ui::TFRM_apropos::Lire_version(), attendue ? attendue : "1.0.0.0");
    ui::TFRM_apropos fenetre;
    EXPECT_EQ(fenetre.Label7->text(), attendue ? attendue : "1.0.0.0");
}

// The block removed from an ELF copy of this program.
#ifndef _WIN32
TEST(Version, SansBlocDeVersionLeLabelEstVide) {
    RepertoireTemp dir;
    const fs::path copie = dir / "sans_version";
    // objcopy writes its result to a new file, leaving the running program as it is; the quotes
    // keep paths with spaces in one piece.
    const std::string commande = std::string(OBJCOPY) + " --remove-section .qv_version '" +
                                 plateforme::chemin_programme().string() + "' '" + copie.string() +
                                 "'";
    ASSERT_EQ(std::system(commande.c_str()), 0);
    const std::string lancer = "QV_VERSION_ATTENDUE= '" + copie.string() +
                               "' --gtest_filter=Version.LabelDuProgrammeCourant >/dev/null";
    // The filter runs that one test, so the copy does not launch further copies; GoogleTest exits
    // with 0 when it passes.
    EXPECT_EQ(std::system(lancer.c_str()), 0);
}

#endif

}  // namespace
}  // namespace qv::test
