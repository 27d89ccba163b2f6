// What a screen reader reads, through Qt's accessibility interfaces.
#include <gtest/gtest.h>

#include <QAbstractListModel>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <vector>

#include "U_apropos.h"
#include "U_maitre.h"
#include "U_saisie.h"
#include "acces.h"
#include "banc.h"
#include "couche.h"
#include "demarrage.h"
#include "liste_uniforme.h"
#include "programme.h"

namespace qv::test {
namespace {

using ui::FRM_maitre;
using ui::FRM_saisie;

struct Evenement {
    QObject* objet;
    QAccessible::Event type;
    int enfant;
    bool operator==(const Evenement&) const = default;
};

std::vector<Evenement>& recus() {
    static std::vector<Evenement> e;
    return e;
}

// Records the events the widgets send, while it lives, with what a
// screen reader would say of the row or window each is about.
struct Ecoute {
    Ecoute() {
        recus().clear();
        dits.clear();
        ui::installer_temoin_acces([this](QAccessibleEvent* e) {
            recus().push_back({e->object(), e->type(), e->child()});
            QAccessibleInterface* i = e->accessibleInterface();
            dits.push_back(i ? i->text(QAccessible::Name) : QString());
        });
    }
    ~Ecoute() { ui::installer_temoin_acces({}); }
    QStringList dits;
};

QAccessibleInterface* acces(QObject* o) { return QAccessible::queryAccessibleInterface(o); }

// The list of `modele`'s rows shown, active and with the focus, as the
// user has it; its first paint done.
void montrer(ui::ListeUniforme& liste, QAbstractItemModel& modele) {
    liste.setModel(&modele);
    liste.resize(200, 300);
    liste.show();
    QApplication::setActiveWindow(&liste);
    liste.setFocus();
    QApplication::processEvents();
}

TEST(Acces, ListeDUnMillionDeLignesSansCoutParLigne) {
    ModeleMillion modele;
    ui::ListeUniforme liste;
    montrer(liste, modele);
    modele.lectures = 0;

    QAccessibleInterface* i = acces(&liste);
    ASSERT_TRUE(i);
    EXPECT_EQ(i->role(), QAccessible::List);
    // A reader counts the children and searches them one by one: they are
    // the rows in view, however long the list.
    const int en_vue = liste.viewport()->height() / liste.hauteur_ligne() + 1;
    ASSERT_GT(en_vue, 5);
    EXPECT_EQ(i->childCount(), en_vue);
    for (int c = 0; c < i->childCount(); ++c) {
        EXPECT_EQ(i->child(c)->text(QAccessible::Name), QStringLiteral("ligne %1").arg(c));
        EXPECT_EQ(i->indexOfChild(i->child(c)), c);
        EXPECT_EQ(i->child(c)->parent(), i);
    }
    EXPECT_FALSE(i->child(en_vue));
    EXPECT_FALSE(i->child(-1));
    // The length is told with the list and the place with each row.
    EXPECT_EQ(i->text(QAccessible::Description),
              QString::fromUtf8("1000000 tâches, %1 à l'écran").arg(en_vue));
    EXPECT_EQ(i->child(0)->text(QAccessible::Description), "1 sur 1000000");
    EXPECT_EQ(i->childAt(i->child(0)->rect().center().x(), i->child(0)->rect().center().y()),
              i->child(0));

    // As a table, every row is still there.
    ASSERT_TRUE(i->tableInterface());
    EXPECT_EQ(i->tableInterface()->rowCount(), 1000000);
    EXPECT_EQ(i->tableInterface()->columnCount(), 1);
    QAccessibleInterface* derniere = i->tableInterface()->cellAt(999999, 0);
    ASSERT_TRUE(derniere);
    EXPECT_EQ(derniere->text(QAccessible::Name), "ligne 999999");
    EXPECT_EQ(derniere->text(QAccessible::Description), "1000000 sur 1000000");
    EXPECT_EQ(derniere->tableCellInterface()->rowIndex(), 999999);
    EXPECT_TRUE(derniere->state().offscreen);
    EXPECT_EQ(i->indexOfChild(derniere), -1);  // not in view, not current

    // The current row is a child wherever it is, and is the one announced.
    {
        Ecoute ecoute;
        QTest::keyClick(&liste, Qt::Key_End);
        ASSERT_FALSE(recus().empty());
        EXPECT_EQ(recus().back().type, QAccessible::Focus);
        EXPECT_EQ(ecoute.dits.back(), "ligne 999999");
    }
    EXPECT_EQ(i->focusChild(), derniere);
    EXPECT_GE(i->indexOfChild(derniere), 0);
    EXPECT_EQ(i->child(i->indexOfChild(derniere)), derniere);
    EXPECT_LE(i->childCount(), en_vue + 1);
    liste.verticalScrollBar()->setValue(0);  // the mouse wheel takes the view away
    ASSERT_EQ(i->childCount(), en_vue + 1);
    EXPECT_EQ(i->child(en_vue), derniere);
    EXPECT_EQ(i->focusChild(), derniere);
    EXPECT_EQ(i->child(0)->text(QAccessible::Name), "ligne 0");
    // Only the rows asked for were read, never the whole list.
    EXPECT_LT(modele.lectures, 100);

    // Rows that moved are read again.
    modele.retailler(2);
    EXPECT_EQ(i->childCount(), 2);
    EXPECT_EQ(i->child(1)->text(QAccessible::Name), QStringLiteral("ligne 1"));
    EXPECT_EQ(i->child(1)->text(QAccessible::Description), "2 sur 2");
    EXPECT_TRUE(i->text(QAccessible::Description).isEmpty());
    EXPECT_FALSE(i->child(2));
}

TEST(Acces, LigneCouranteEtSelectionAnnoncees) {
    ModeleMillion modele;
    modele.n = 5;
    ui::ListeUniforme liste;
    montrer(liste, modele);
    QAccessibleInterface* i = acces(&liste);
    ASSERT_TRUE(i && i->tableInterface());
    {
        Ecoute ecoute;
        QTest::keyClick(&liste, Qt::Key_Down);
        QTest::keyClick(&liste, Qt::Key_Down);
        // The selection changes first, then the current row, as in Qt's lists.
        const std::vector<Evenement> attendus = {
            {&liste, QAccessible::SelectionAdd, 0},    {&liste, QAccessible::Focus, 0},
            {&liste, QAccessible::SelectionRemove, 0}, {&liste, QAccessible::SelectionAdd, 1},
            {&liste, QAccessible::Focus, 1},
        };
        EXPECT_EQ(recus(), attendus);
        EXPECT_EQ(ecoute.dits,
                  (QStringList{"ligne 0", "ligne 0", "ligne 0", "ligne 1", "ligne 1"}));
    }
    EXPECT_EQ(i->tableInterface()->selectedRows(), QList<int>{1});
    EXPECT_TRUE(i->tableInterface()->isRowSelected(1));
    EXPECT_EQ(i->focusChild(), i->child(1));
    EXPECT_TRUE(i->child(1)->state().selected);
    EXPECT_TRUE(i->child(1)->state().focused);
    EXPECT_FALSE(i->child(0)->state().selected);
    // A screen reader can choose a row itself.
    EXPECT_TRUE(i->tableInterface()->selectRow(3));
    EXPECT_EQ(liste.currentIndex().row(), 3);
    EXPECT_EQ(i->tableInterface()->selectedRows(), QList<int>{3});
    // Nobody listening: nothing is sent, and no row interface is made.
    recus().clear();
    QTest::keyClick(&liste, Qt::Key_Up);
    EXPECT_TRUE(recus().empty());

    // Back to the list, the reader hears the list and then the chosen row.
    QLineEdit ailleurs;
    ailleurs.show();
    QApplication::setActiveWindow(&ailleurs);
    ailleurs.setFocus();
    QApplication::setActiveWindow(&liste);
    {
        Ecoute ecoute;
        liste.setFocus();
        QApplication::processEvents();
        const std::vector<Evenement> attendus = {{&liste, QAccessible::Focus, 2}};
        EXPECT_EQ(recus(), attendus);
        EXPECT_EQ(ecoute.dits, QStringList{"ligne 2"});
    }
}

class AccesFenetres : public BancApp {};

// The name a caption gives: its text without the colon.
QString sans_deux_points(QString legende) {
    legende = legende.trimmed();
    if (legende.endsWith(QLatin1Char(':'))) legende.chop(1);
    return legende.trimmed();
}

TEST_F(AccesFenetres, ChaqueControleASonNom) {
    ecrire_liste(
        {tache("Payer le loyer", aujourdhui + 20, 1), tache("Rendez-vous", aujourdhui + 1, 1)});
    demarrer_programme();
    passer_le_demarrage();

    // The list shows every memo.
    QAccessibleInterface* liste = acces(FRM_maitre->LST_Tache);
    EXPECT_EQ(liste->text(QAccessible::Name), QString::fromUtf8("Tâches"));
    ASSERT_EQ(liste->childCount(), 2);
    EXPECT_EQ(liste->child(0)->text(QAccessible::Name), "Payer le loyer");
    EXPECT_EQ(liste->child(1)->text(QAccessible::Name), "Rendez-vous");

    // Every edit is named by the caption beside it; the details are
    // read-only, the dialog's fields are not.
    struct Champ {
        QWidget* fenetre;
        QLineEdit* champ;
        bool lecture_seule;
    };
    const std::vector<Champ> champs = {{FRM_maitre, FRM_maitre->EDT_detail, true},
                                       {FRM_maitre, FRM_maitre->EDT_creation, true},
                                       {FRM_maitre, FRM_maitre->EDT_expiration, true},
                                       {FRM_saisie, FRM_saisie->EDT_libelle, false},
                                       {FRM_saisie, FRM_saisie->EDT_date_expiration, false}};
    for (const Champ& c : champs) {
        QLabel* legende = nullptr;
        for (QLabel* l : c.fenetre->findChildren<QLabel*>()) {
            if (l->buddy() == c.champ) legende = l;
        }
        ASSERT_TRUE(legende) << c.champ->objectName().toStdString();
        QAccessibleInterface* i = acces(c.champ);
        EXPECT_EQ(i->text(QAccessible::Name), sans_deux_points(legende->text()));
        EXPECT_FALSE(i->text(QAccessible::Name).contains(QLatin1Char(':')));
        EXPECT_EQ(i->role(), QAccessible::EditableText);
        EXPECT_EQ(i->state().readOnly, c.lecture_seule);
        // The caption says which field it is for.
        const auto relations = i->relations(QAccessible::Label);
        ASSERT_EQ(relations.size(), 1);
        EXPECT_EQ(relations.first().first->object(), legende);
    }
    EXPECT_EQ(acces(FRM_saisie->CKB_date)->text(QAccessible::Name),
              QString::fromUtf8("Vérifier la date d'expiration"));
    EXPECT_EQ(acces(FRM_saisie->CKB_date)->role(), QAccessible::CheckBox);
    // Buttons and every other control that takes the focus have a name.
    for (QWidget* fenetre :
         {static_cast<QWidget*>(FRM_maitre), static_cast<QWidget*>(FRM_saisie)}) {
        for (QWidget* w : fenetre->findChildren<QWidget*>()) {
            if (w->focusPolicy() == Qt::NoFocus || w->isWindow()) continue;
            EXPECT_FALSE(acces(w)->text(QAccessible::Name).isEmpty())
                << w->objectName().toStdString();
        }
    }
}

// What a reader reads of a window as it opens: its labels tied to nothing.
QString etiquettes_libres(QAccessibleInterface* i) {
    if (i->role() == QAccessible::StaticText) {
        return i->relations().isEmpty() ? i->text(QAccessible::Name) : QString();
    }
    QString lu;
    for (int n = 0; n < i->childCount(); ++n) lu += etiquettes_libres(i->child(n));
    return lu;
}

// A message is an alert whose text is read once, that opens on the button
// Return presses, and whose every Tab stop is named.
TEST_F(AccesFenetres, MessagesLusUneFoisEtOuvertsSurLeBoutonParDefaut) {
    ui::installer_repondeur({});
    const QString tres_large = QString(400, QChar('x')) + QStringLiteral(" fin");
    struct Cas {
        QString texte;
        ui::TypeMessage type;
        int boutons;
        QString titre;
        QStringList arrets;  // the focus, then after each Tab
    };
    for (const Cas& c :
         {Cas{"Veuillez saisir une date valide",
              ui::TypeMessage::Erreur,
              ui::mbOK,
              "Erreur",
              {"OK", "OK"}},
          Cas{"Renouveler le passeport a expiré",
              ui::TypeMessage::Information,
              ui::mbOK,
              "Information",
              {"OK", "OK"}},
          Cas{"Vous n'avez pas enregistré les modifications\rvoulez vous vraiment quitter ?",
              ui::TypeMessage::Confirmation,
              ui::mbOK | ui::mbAnnuler,
              "Confirmation",
              {"OK", "Annuler", "OK"}},
          // Wider than the screen: the text scrolls, and says what it is.
          Cas{tres_large,
              ui::TypeMessage::Information,
              ui::mbOK,
              "Information",
              {"OK", "Message", "OK"}}}) {
        Ecoute ecoute;
        QString nom, description, lu;
        QStringList arrets;
        QAccessible::Role role = QAccessible::NoRole;
        bool annonce = false;
        QTimer::singleShot(0, [&] {
            QWidget* dialogue = QApplication::activeModalWidget();
            ASSERT_TRUE(dialogue);
            ASSERT_TRUE(QTest::qWaitForWindowActive(dialogue));
            QAccessibleInterface* i = acces(dialogue);
            role = i->role();
            nom = i->text(QAccessible::Name);
            description = i->text(QAccessible::Description);
            lu = etiquettes_libres(i);
            for (const Evenement& e : recus()) {
                annonce = annonce || (e.objet == dialogue && e.type == QAccessible::Alert);
            }
            for (int n = 0; n < c.arrets.size(); ++n) {
                QWidget* f = QApplication::focusWidget();
                arrets << (f ? acces(f)->text(QAccessible::Name) : QStringLiteral("(aucun)"));
                QTest::keyClick(f ? f : dialogue, Qt::Key_Tab);
            }
            dialogue->findChild<QPushButton*>(QStringLiteral("OK"))->click();
        });
        EXPECT_EQ(ui::message_dialogue(c.texte, c.type, c.boutons), ui::mrOK);
        EXPECT_EQ(role, QAccessible::AlertMessage);
        EXPECT_EQ(nom, c.titre);
        EXPECT_TRUE(annonce) << c.titre.toStdString();
        QString texte = c.texte;
        texte.replace(QChar('\r'), QChar('\n'));
        EXPECT_EQ(lu, texte);
        EXPECT_FALSE(description.contains(c.texte.left(20))) << description.toStdString();
        EXPECT_EQ(arrets, c.arrets) << c.titre.toStdString();
    }
}

// The entry dialog and the About window are dialogs; the About window
// gives its texts to be read as it opens, and none of them alone.
TEST_F(AccesFenetres, DialoguesEtTextesDeLaFenetreAPropos) {
    demarrer_programme();
    passer_le_demarrage();
    EXPECT_EQ(acces(FRM_saisie)->role(), QAccessible::Dialog);
    EXPECT_EQ(acces(FRM_saisie)->text(QAccessible::Name), "Saisie");
    EXPECT_EQ(acces(ui::FRM_apropos)->role(), QAccessible::Dialog);
    EXPECT_EQ(acces(ui::FRM_apropos)->text(QAccessible::Name), "FRM_apropos");
    EXPECT_EQ(acces(FRM_maitre)->role(), QAccessible::Window);

    auto* a = ui::FRM_apropos;
    const QString lu = acces(a)->text(QAccessible::Description);
    qsizetype apres = 0;
    for (QLabel* l : {a->Label3, a->Label2, a->Label4, a->Label7, a->Label5, a->Label8, a->Label6,
                      a->Label9, a->Label10, a->Label11}) {
        ASSERT_FALSE(l->text().isEmpty()) << l->objectName().toStdString();
        const qsizetype ici = lu.indexOf(l->text(), apres);
        EXPECT_GE(ici, apres) << l->objectName().toStdString() << " in " << lu.toStdString();
        apres = ici + l->text().size();
        EXPECT_EQ(acces(l)->text(QAccessible::Name), l->text());
    }
    EXPECT_TRUE(lu.contains(ui::TFRM_apropos::Lire_version()));
    // Each text is tied to another: a reader picking loose labels would
    // read some and skip the rest.
    EXPECT_EQ(etiquettes_libres(acces(a)), QString());
}

}  // namespace
}  // namespace qv::test
