// What a screen reader reads, through Qt's accessibility interfaces.
#include <gtest/gtest.h>

#include <QAbstractListModel>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <vector>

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
        ui::remplacer_temoin_acces([this](QAccessibleEvent* e) {
            recus().push_back({e->object(), e->type(), e->child()});
            QAccessibleInterface* i = e->accessibleInterface();
            dits.push_back(i ? i->text(QAccessible::Name) : QString());
        });
    }
    ~Ecoute() { ui::remplacer_temoin_acces({}); }
    QStringList dits;
};

QAccessibleInterface* acces(QObject* o) { return QAccessible::queryAccessibleInterface(o); }

TEST(Acces, ListeDUnMillionDeLignesSansCoutParLigne) {
    ModeleMillion modele;
    ui::ListeUniforme liste;
    liste.setModel(&modele);
    liste.resize(200, 300);
    liste.show();
    QApplication::processEvents();
    modele.lectures = 0;

    QAccessibleInterface* i = acces(&liste);
    ASSERT_TRUE(i);
    EXPECT_EQ(i->role(), QAccessible::List);
    EXPECT_EQ(i->childCount(), 1000000);
    ASSERT_TRUE(i->tableInterface());
    EXPECT_EQ(i->tableInterface()->rowCount(), 1000000);
    EXPECT_EQ(i->tableInterface()->columnCount(), 1);
    for (int r : {0, 500000, 999999}) {
        QAccessibleInterface* ligne = i->child(r);
        ASSERT_TRUE(ligne) << r;
        EXPECT_EQ(ligne->role(), QAccessible::ListItem);
        EXPECT_EQ(ligne->text(QAccessible::Name), QStringLiteral("ligne %1").arg(r));
        EXPECT_EQ(i->indexOfChild(ligne), r);
        EXPECT_EQ(ligne->parent(), i);
        EXPECT_EQ(i->tableInterface()->cellAt(r, 0), ligne);
        ASSERT_TRUE(ligne->tableCellInterface());
        EXPECT_EQ(ligne->tableCellInterface()->rowIndex(), r);
    }
    // Only the three rows asked for were read.
    EXPECT_EQ(modele.lectures, 3);
    EXPECT_FALSE(i->child(1000000));
    EXPECT_FALSE(i->child(-1));
    // The first row is on screen, the last is not.
    EXPECT_FALSE(i->child(0)->state().offscreen);
    EXPECT_TRUE(i->child(999999)->state().offscreen);
    EXPECT_EQ(i->childAt(i->child(0)->rect().center().x(), i->child(0)->rect().center().y()),
              i->child(0));

    // Rows that moved are read again.
    modele.retailler(2);
    EXPECT_EQ(i->childCount(), 2);
    EXPECT_EQ(i->child(1)->text(QAccessible::Name), QStringLiteral("ligne 1"));
    EXPECT_FALSE(i->child(2));
}

TEST(Acces, LigneCouranteEtSelectionAnnoncees) {
    ModeleMillion modele;
    modele.n = 5;
    ui::ListeUniforme liste;
    liste.setModel(&modele);
    liste.resize(200, 300);
    liste.show();
    QApplication::setActiveWindow(&liste);
    liste.setFocus();
    QApplication::processEvents();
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

TEST_F(AccesFenetres, MessagesLusCommeAlertes) {
    ui::remplacer_repondeur({});
    Ecoute ecoute;
    QString nom, description;
    QAccessible::Role role = QAccessible::NoRole;
    bool annonce = false;
    QTimer::singleShot(0, [&] {
        QWidget* dialogue = QApplication::activeModalWidget();
        ASSERT_TRUE(dialogue);
        QAccessibleInterface* i = acces(dialogue);
        role = i->role();
        nom = i->text(QAccessible::Name);
        description = i->text(QAccessible::Description);
        for (const Evenement& e : recus()) {
            annonce = annonce || (e.objet == dialogue && e.type == QAccessible::Alert);
        }
        dialogue->findChild<QPushButton*>(QStringLiteral("OK"))->click();
    });
    EXPECT_EQ(ui::message_dialogue(QStringLiteral("Veuillez saisir une date valide"),
                                   ui::TypeMessage::Erreur, ui::mbOK),
              ui::mrOK);
    EXPECT_EQ(role, QAccessible::AlertMessage);
    EXPECT_EQ(nom, "Erreur");
    EXPECT_EQ(description, "Veuillez saisir une date valide");
    EXPECT_TRUE(annonce);
}

}  // namespace
}  // namespace qv::test
