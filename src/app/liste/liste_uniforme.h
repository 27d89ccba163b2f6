// A list box of rows of one height over a list model: the place of each
// row is computed, never stored, so a million memos cost nothing to lay out.
#pragma once

#include <QAbstractItemView>

namespace qv::ui {

// Adds no data of its own: places are worked out from the model's row count, hauteur_ligne() and
// the scroll bar's value. The base class drives it, asking moveCursor and selectionCommand about
// keys and clicks, setSelection about a pressed or dragged area, and visualRect for the place of a
// row.
class ListeUniforme : public QAbstractItemView {
  public:
    explicit ListeUniforme(QWidget* parent = nullptr);

    QModelIndex indexAt(const QPoint& point) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QRect visualRect(const QModelIndex& index) const override;
    int hauteur_ligne() const;

  protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modificateurs) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags drapeaux) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    // Must run again when the row count, the row height or the viewport's height changes, as the
    // scroll range depends on all three.
    void updateGeometries() override;
    void paintEvent(QPaintEvent* evenement) override;
    void rowsInserted(const QModelIndex& parent, int premier, int dernier) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int premier, int dernier) override;
    void resizeEvent(QResizeEvent* evenement) override;
    void focusInEvent(QFocusEvent* evenement) override;
    QItemSelectionModel::SelectionFlags selectionCommand(
        const QModelIndex& index, const QEvent* evenement = nullptr) const override;
    void currentChanged(const QModelIndex& courante, const QModelIndex& avant) override;
    void selectionChanged(const QItemSelection& choisies, const QItemSelection& retirees) override;

  private:
    int lignes() const;
    // The index of row r in column 0, invalid when r is out of range or there is no model.
    QModelIndex ligne(int r) const;
};

}  // namespace qv::ui
