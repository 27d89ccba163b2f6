// Where every control of the three windows stands, and whether the captions
// drawn in the fonts at hand still end before what follows them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QMenuBar>

#include "U_apropos.h"
#include "U_maitre.h"
#include "U_saisie.h"
#include "banc.h"
#include "programme.h"

namespace qv::test {
namespace {

using ui::FRM_apropos;
using ui::FRM_maitre;
using ui::FRM_saisie;

// Each test starts with the program running and the splash already passed. The base SetUp comes
// first because it sets the directory, the date and the dialog answers that the start-up may use.
class Disposition : public BancApp {
  protected:
    void SetUp() override {
        BancApp::SetUp();
        demarrer_programme();
        passer_le_demarrage();
    }
};

// The client area: what lies inside the frame, below the menu bar.
QWidget* zone_client(QWidget* fenetre) {
    // The main window has a menu bar, so its controls are placed in the central widget below it;
    // the other two windows hold theirs directly.
    if (fenetre == FRM_maitre) return FRM_maitre->centralWidget();
    return fenetre;
}

// The pixels a text covers from the left edge of its label.
int largeur_texte(const QFont& police, const QString& texte) {
    const QFontMetrics m(police);
    // The advance can fall short of the ink when the last glyph leans past it, so the larger value
    // is kept. right() is the last pixel covered, hence the + 1: pixels 0 to 9 make a width of 10.
    return std::max(m.horizontalAdvance(texte), m.boundingRect(texte).right() + 1);
}

// Positions count from the parent's top-left corner: a control inside Panel1 is not measured from
// the window.
struct Place {
    const char* nom;
    const char* parent;  // nullptr: the client area
    int x, y, largeur, hauteur;
};

TEST_F(Disposition, ChaqueControleALaPlaceDuDessin) {
    struct Fenetre {
        QWidget* fenetre;
        QSize client;
        std::vector<Place> controles;
    };
    // The figures agree with each other: in the main window the panel's 121 pixels and the list's
    // 369 fill the client height of 490. Moving one control may mean changing its neighbours' rows
    // too.
    const std::vector<Fenetre> fenetres = {
        {FRM_maitre,
         {437, 490},
         {{"LST_Tache", nullptr, 0, 121, 437, 369},
          {"Panel1", nullptr, 0, 0, 437, 121},
          {"Label3", "Panel1", 16, 48, 33, 13},
          {"Label1", "Panel1", 16, 72, 85, 13},
          {"Label2", "Panel1", 16, 96, 85, 13},
          {"BT_ajouter", "Panel1", 8, 8, 97, 25},
          {"BT_modifier", "Panel1", 112, 8, 97, 25},
          {"BT_supprimer", "Panel1", 216, 8, 97, 25},
          {"BT_enregistrer", "Panel1", 320, 8, 97, 25},
          {"EDT_detail", "Panel1", 112, 48, 305, 21},
          {"EDT_creation", "Panel1", 112, 72, 89, 21},
          {"EDT_expiration", "Panel1", 112, 96, 89, 21}}},
        {FRM_saisie,
         {417, 133},
         {{"Label1", nullptr, 16, 8, 115, 13},
          {"Label2", nullptr, 224, 40, 85, 13},
          {"EDT_libelle", nullptr, 136, 8, 265, 21},
          {"EDT_date_expiration", nullptr, 312, 40, 89, 21},
          {"CKB_date", nullptr, 48, 40, 153, 17},
          {"BT_valider", nullptr, 88, 80, 97, 25},
          {"BT_annuler", nullptr, 208, 80, 97, 25}}},
        {FRM_apropos,
         {432, 223},
         {{"Image1", nullptr, 8, 8, 65, 65},
          {"Label2", nullptr, 120, 48, 226, 19},
          {"Label3", nullptr, 144, 16, 149, 26},
          {"Label4", nullptr, 168, 72, 61, 19},
          {"Label7", nullptr, 232, 72, 36, 19},
          {"Label5", nullptr, 153, 96, 75, 19},
          {"Label8", nullptr, 232, 96, 117, 19},
          {"Label6", nullptr, 120, 120, 107, 19},
          {"Label9", nullptr, 232, 120, 113, 19},
          {"Label10", nullptr, 179, 144, 47, 19},
          {"Label11", nullptr, 232, 144, 142, 19},
          {"Button1", nullptr, 176, 184, 75, 25}}},
    };
    for (const Fenetre& f : fenetres) {
        const QString nom_fenetre = f.fenetre->objectName();
        QWidget* client = zone_client(f.fenetre);
        EXPECT_EQ(client->size(), f.client) << nom_fenetre.toStdString();
        for (const Place& p : f.controles) {
            const std::string nom = nom_fenetre.toStdString() + "." + p.nom;
            auto* c = f.fenetre->findChild<QWidget*>(p.nom);
            ASSERT_NE(c, nullptr) << nom;
            QWidget* parent = p.parent ? f.fenetre->findChild<QWidget*>(p.parent) : client;
            // Checked before the geometry, which is relative to the parent: the right numbers
            // under the wrong parent would put the control elsewhere.
            ASSERT_EQ(c->parentWidget(), parent) << nom;
            // A label whose text is wider than the drawn one grows to the right.
            int largeur = p.largeur;
            // A label holding a picture keeps its drawn width; only text depends on the fonts at
            // hand.
            if (auto* l = qobject_cast<QLabel*>(c); l && l->pixmap().isNull()) {
                // Label3 of the main window is drawn 33 wide: a hint of 40 makes 40 the expected
                // width, while a hint of 30 leaves 33.
                largeur = std::max(largeur, l->sizeHint().width());
            }
            EXPECT_EQ(c->geometry(), QRect(p.x, p.y, largeur, p.hauteur)) << nom;
        }
    }
}

TEST_F(Disposition, LaListeSuitLaTailleDeLaFenetre) {
    // At the minimum size, then taller: the panel keeps its 121 pixels.
    const int menu = FRM_maitre->menuBar()->height();
    // The drawn height covers the client area only, so the menu bar, whose height varies with the
    // font and style, is added.
    EXPECT_EQ(FRM_maitre->minimumSize(), QSize(437, 490 + menu));
    EXPECT_EQ(FRM_maitre->size(), FRM_maitre->minimumSize());
    FRM_maitre->resize(600, 700 + menu);
    // Lets pending layout work finish before the geometries are read.
    QApplication::processEvents();
    // The list takes all the added height: 700 less the panel's 121 leaves 579. The panel gains
    // width only, and its buttons neither move nor stretch.
    EXPECT_EQ(FRM_maitre->LST_Tache->geometry(), QRect(0, 121, 600, 579));
    EXPECT_EQ(FRM_maitre->Panel1->geometry(), QRect(0, 0, 600, 121));
    EXPECT_EQ(FRM_maitre->BT_ajouter->geometry(), QRect(8, 8, 97, 25));
}

TEST_F(Disposition, ChaqueLegendeFinitAvantCeQuiLaSuit) {
    struct Cas {
        QWidget* fenetre;
        const char* legende;
        const char* suivant;  // the control, or the first of the column, that follows
    };
    for (const Cas& c :
         {Cas{FRM_maitre, "Label3", "EDT_detail"}, Cas{FRM_maitre, "Label1", "EDT_creation"},
          Cas{FRM_maitre, "Label2", "EDT_expiration"}, Cas{FRM_saisie, "Label1", "EDT_libelle"},
          Cas{FRM_saisie, "Label2", "EDT_date_expiration"}, Cas{FRM_apropos, "Label4", "Label7"},
          Cas{FRM_apropos, "Label5", "Label8"}, Cas{FRM_apropos, "Label6", "Label9"},
          Cas{FRM_apropos, "Label10", "Label11"}}) {
        auto* l = c.fenetre->findChild<QLabel*>(c.legende);
        auto* suivant = c.fenetre->findChild<QWidget*>(c.suivant);
        // Stops here if a name no longer matches a control, since both pointers are used below.
        ASSERT_TRUE(l && suivant) << c.legende;
        // Measured to the end of the text and not of the label, whose box may be wider. In the
        // entry window, Label1 starts at 16 and EDT_libelle at 136, so the caption may cover 119
        // pixels at most.
        const int fin = l->x() + largeur_texte(l->font(), l->text());
        EXPECT_LT(fin, suivant->x())
            << c.fenetre->objectName().toStdString() << "." << c.legende << " \""
            << l->text().toStdString() << "\" in " << l->font().family().toStdString() << " "
            << l->font().pixelSize() << " px";
        // The text must also fit its own label, or its end would be cut off even with free room
        // beyond.
        EXPECT_LE(largeur_texte(l->font(), l->text()), l->width()) << c.legende;
    }
    // The check box's caption ends inside the box, before the date's caption.
    QCheckBox* ckb = FRM_saisie->CKB_date;
    // The hint counts the box and its spacing as well as the caption. The control is drawn from 48
    // to 201, and the date's caption starts at 224.
    EXPECT_LE(ckb->sizeHint().width(), ckb->width());
    EXPECT_LT(ckb->x() + ckb->sizeHint().width(), FRM_saisie->Label2->x());
    // The titles hold their whole text inside the window.
    for (QLabel* l : {FRM_apropos->Label2, FRM_apropos->Label3}) {
        EXPECT_LE(largeur_texte(l->font(), l->text()), l->width()) << l->text().toStdString();
        // These labels may have grown with their text, so their right edge is checked against the
        // window: Label2 as drawn ends at 120 + 226 = 346, out of 432.
        EXPECT_LE(l->x() + l->width(), FRM_apropos->width());
    }
}

}  // namespace
}  // namespace qv::test
