// The list view of uniform rows: geometry, scrolling and selection over a
// million rows.
#include <gtest/gtest.h>

#include <QAbstractListModel>
#include <QApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "banc.h"
#include "liste_uniforme.h"

namespace qv::ui {
namespace {

using test::ModeleMillion;

// The model is declared before the list, so it is destroyed after it and the view never outlives
// its rows.
class Liste : public ::testing::Test {
  protected:
    void SetUp() override {
        liste.setModel(&modele);
        // The frame takes its width at the top and at the bottom; adding both leaves a viewport of
        // exactly 20 rows.
        liste.resize(200, 20 * liste.hauteur_ligne() + 2 * liste.frameWidth());
        liste.show();
        QApplication::processEvents();
    }
    int courante() const { return liste.currentIndex().row(); }
    ModeleMillion modele;
    ListeUniforme liste;
};

TEST_F(Liste, NeLitQueLesLignesVisibles) {
    // Reads made while the window was first shown are discarded, and `repaint` draws at once, so
    // the count covers a single painting.
    modele.lectures = 0;
    liste.viewport()->repaint();
    EXPECT_GT(modele.lectures, 0);
    EXPECT_LE(modele.lectures, 200);
    // The scroll range is in pixels: with 20 rows in view, it ends at 999980 row heights.
    EXPECT_EQ(liste.verticalScrollBar()->maximum(),
              1000000 * liste.hauteur_ligne() - liste.viewport()->height());
}

TEST_F(Liste, ClicEtPositions) {
    QSignalSpy clics(&liste, &QAbstractItemView::clicked);
    const QModelIndex i = modele.index(3, 0);
    EXPECT_EQ(liste.indexAt(liste.visualRect(i).center()), i);
    QTest::mouseClick(liste.viewport(), Qt::LeftButton, {}, liste.visualRect(i).center());
    EXPECT_EQ(courante(), 3);
    EXPECT_TRUE(liste.selectionModel()->isSelected(i));
    EXPECT_EQ(clics.count(), 1);
    // Below the last row there is nothing.
    modele.retailler(2);
    EXPECT_FALSE(liste.indexAt(QPoint(5, 10 * liste.hauteur_ligne())).isValid());
}

TEST_F(Liste, ClavierEtDefilement) {
    liste.setFocus();
    struct Cas {
        Qt::Key touche;
        int ligne;
    };
    // Each case starts from the row the previous one reached. With no current row, the first Down
    // selects row 0; Up at the top and Down at the end stay put; Page Down moves by the 20 visible
    // rows.
    for (const Cas& c : {Cas{Qt::Key_Down, 0}, Cas{Qt::Key_Down, 1}, Cas{Qt::Key_Up, 0},
                         Cas{Qt::Key_Up, 0}, Cas{Qt::Key_End, 999999}, Cas{Qt::Key_Down, 999999},
                         Cas{Qt::Key_Home, 0}, Cas{Qt::Key_PageDown, 20}}) {
        QTest::keyClick(&liste, c.touche);
        EXPECT_EQ(courante(), c.ligne) << c.touche;
        EXPECT_TRUE(liste.selectionModel()->isSelected(liste.currentIndex()));
        EXPECT_TRUE(liste.viewport()->rect().contains(liste.visualRect(liste.currentIndex())))
            << c.touche;
    }
    // Typing the first letters selects the first row that begins with them.
    QTest::keyClick(&liste, Qt::Key_Home);
    // The letters add up to one prefix: "ligne 1" alone would stop at row 1, and the final 2 leads
    // to row 12.
    QTest::keyClicks(&liste, "ligne 12");
    EXPECT_EQ(courante(), 12);
}

}  // namespace
}  // namespace qv::ui
