// The list box of uniform rows: geometry computed from the row height,
// painting of the rows in sight, keyboard and selection as a list box.
#include "liste_uniforme.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "acces_liste.h"

namespace qv::ui {

// Draws a one-column model as rows of equal height, whose positions are worked out from the row
// number, the row height and the scroll value in pixels, with nothing stored per row. indexAt(),
// visualRect(), scrollTo() and paintEvent() share that arithmetic and have to stay in agreement.
// updateGeometries() derives the scroll range from the row count and runs again on resize and
// insertion. Keyboard moves pass through moveCursor() and selectionCommand(), and the resulting
// changes are passed on to screen readers. The constructor marks the view as a list before
// anything else, since its accessible interface is chosen by that mark.
ListeUniforme::ListeUniforme(QWidget* parent) : QAbstractItemView(parent) {
    lire_comme_liste(this);
    setSelectionMode(SingleSelection);
    setSelectionBehavior(SelectRows);
    setEditTriggers(NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(ScrollPerPixel);
}

// At least 13 pixels, which also keeps the divisions by this height away from zero.
int ListeUniforme::hauteur_ligne() const { return std::max(13, fontMetrics().height()); }

int ListeUniforme::lignes() const { return model() ? model()->rowCount(rootIndex()) : 0; }

QModelIndex ListeUniforme::ligne(int r) const {
    return r >= 0 && r < lignes() ? model()->index(r, 0, rootIndex()) : QModelIndex();
}

// Only y counts. With 16-pixel rows scrolled by 40, y = 10 gives 50 / 16, so row 3. The sum is
// made in 64 bits because a large scroll value plus y could overflow an int. A point above the
// viewport or past the last row gives an invalid index.
QModelIndex ListeUniforme::indexAt(const QPoint& point) const {
    if (point.y() < 0) return {};
    return ligne(
        static_cast<int>((static_cast<qint64>(point.y()) + verticalOffset()) / hauteur_ligne()));
}

QRect ListeUniforme::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != model()) return {};
    // Rows far out of sight are pinned just above the viewport or at INT_MAX / 2, so that the
    // narrowing to int and the later addition of a height stay in range. Row 0 scrolled by 100
    // with 16-pixel rows lands at -16, not -100.
    const qint64 haut = static_cast<qint64>(index.row()) * hauteur_ligne() - verticalOffset();
    return {0, static_cast<int>(std::clamp<qint64>(haut, -hauteur_ligne(), INT_MAX / 2)),
            viewport()->width(), hauteur_ligne()};
}

void ListeUniforme::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid()) return;
    const int h = hauteur_ligne();
    const int haut = index.row() * h;
    const int visible = viewport()->height();
    int valeur = verticalScrollBar()->value();
    switch (hint) {
        case PositionAtTop:
            valeur = haut;
            break;
        case PositionAtBottom:
            valeur = haut + h - visible;
            break;
        case PositionAtCenter:
            valeur = haut - (visible - h) / 2;
            break;
        // Scrolls by the least that shows the whole row: with 16-pixel rows, a height of 100 and a
        // value of 0, row 6 ends at 112, so the value becomes 12.
        case EnsureVisible:
            if (haut < valeur) {
                valeur = haut;
            } else if (haut + h > valeur + visible) {
                valeur = haut + h - visible;
            }
            break;
    }
    // The scroll bar clips the value to its range: a negative one, as when centring the first row,
    // ends at 0.
    verticalScrollBar()->setValue(valeur);
}

QModelIndex ListeUniforme::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    const int n = lignes();
    if (n == 0) return {};
    // With no row selected, the first move selects the first row.
    const QModelIndex c = currentIndex();
    // A row that is current but not selected counts as no row, -1, from which MoveDown reaches row
    // 0.
    const bool choisie = c.isValid() && selectionModel() && selectionModel()->isSelected(c);
    const int courante = choisie ? c.row() : -1;
    const int page = std::max(1, viewport()->height() / hauteur_ligne());
    int r = courante;
    switch (action) {
        case MoveUp:
        case MovePrevious:
            r = courante < 0 ? 0 : courante - 1;
            break;
        case MoveDown:
        case MoveNext:
            r = courante + 1;
            break;
        case MovePageUp:
            r = courante - page;
            break;
        case MovePageDown:
            // A height of 100 with 16-pixel rows makes a page of 6: row 2 leads to row 8, and no
            // selection leads to row 5, the last of the first page.
            r = courante < 0 ? page - 1 : courante + page;
            break;
        case MoveHome:
            r = 0;
            break;
        case MoveEnd:
            r = n - 1;
            break;
        default:
            return currentIndex();
    }
    return ligne(std::clamp(r, 0, n - 1));
}

int ListeUniforme::horizontalOffset() const { return 0; }

int ListeUniforme::verticalOffset() const { return verticalScrollBar()->value(); }

bool ListeUniforme::isIndexHidden(const QModelIndex&) const { return false; }

void ListeUniforme::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags drapeaux) {
    const QRect r = rect.normalized();
    const QModelIndex haut = indexAt(QPoint(0, std::max(0, r.top())));
    QModelIndex bas = indexAt(QPoint(0, r.bottom()));
    if (!haut.isValid()) return;
    // A rectangle that reaches below the last row ends at the last row.
    if (!bas.isValid()) bas = ligne(lignes() - 1);
    selectionModel()->select(QItemSelection(haut, bas.row() < haut.row() ? haut : bas), drapeaux);
}

QRegion ListeUniforme::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    for (const QItemSelectionRange& plage : selection) {
        if (!plage.isValid()) continue;
        const QRect haut = visualRect(plage.topLeft());
        const QRect bas = visualRect(plage.bottomRight());
        // bottom() is the last pixel inside, hence the + 1: unscrolled 16-pixel rows 2 to 4 span
        // 32 to 79, a height of 48.
        region += QRect(0, haut.top(), viewport()->width(), bas.bottom() - haut.top() + 1)
                      .intersected(viewport()->rect().adjusted(0, -1, 0, 1));
    }
    return region;
}

void ListeUniforme::updateGeometries() {
    const int h = hauteur_ligne();
    const qint64 total = static_cast<qint64>(lignes()) * h;
    const int visible = viewport()->height();
    verticalScrollBar()->setSingleStep(h);
    verticalScrollBar()->setPageStep(visible);
    // 100 rows of 16 pixels in a viewport of 400 scroll from 0 to 1200; rows that all fit leave a
    // maximum of 0.
    verticalScrollBar()->setRange(
        0, static_cast<int>(std::clamp<qint64>(total - visible, 0, INT_MAX)));
    QAbstractItemView::updateGeometries();
}

void ListeUniforme::paintEvent(QPaintEvent* evenement) {
    QPainter peintre(viewport());
    const int h = hauteur_ligne();
    const int n = lignes();
    if (n == 0) return;
    const QRect zone = evenement->rect();
    // Only rows touching the area to repaint are visited, so the cost does not grow with the list.
    const int premiere = static_cast<int>((static_cast<qint64>(zone.top()) + verticalOffset()) / h);
    const int derniere = static_cast<int>(
        std::min<qint64>(n - 1, (static_cast<qint64>(zone.bottom()) + verticalOffset()) / h));
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QModelIndex courante = currentIndex();
    for (int r = std::max(0, premiere); r <= derniere; ++r) {
        const QModelIndex index = ligne(r);
        option.rect = visualRect(index);
        // Assigned afresh because option is shared by the rows: a selected row's flags would
        // otherwise carry over to the next.
        option.state = QStyle::State_Enabled;
        if (selectionModel() && selectionModel()->isSelected(index)) {
            option.state |= QStyle::State_Selected;
        }
        if (index == courante && hasFocus()) option.state |= QStyle::State_HasFocus;
        if (isActiveWindow()) option.state |= QStyle::State_Active;
        itemDelegateForIndex(index)->paint(&peintre, option, index);
    }
}

void ListeUniforme::rowsInserted(const QModelIndex& parent, int premier, int dernier) {
    QAbstractItemView::rowsInserted(parent, premier, dernier);
    // The scroll range must take in the new rows before they can be reached.
    updateGeometries();
    viewport()->update();
}

void ListeUniforme::rowsAboutToBeRemoved(const QModelIndex& parent, int premier, int dernier) {
    QAbstractItemView::rowsAboutToBeRemoved(parent, premier, dernier);
    viewport()->update();
}

void ListeUniforme::resizeEvent(QResizeEvent* evenement) {
    QAbstractItemView::resizeEvent(evenement);
    updateGeometries();
}

void ListeUniforme::focusInEvent(QFocusEvent* evenement) {
    QAbstractItemView::focusInEvent(evenement);
    // Taking the focus selects nothing: no row is current until one is chosen.
    if (selectionModel() && !selectionModel()->hasSelection()) {
        // The base class may just have made a row current without selecting it, so this has to
        // come after its call.
        selectionModel()->clearCurrentIndex();
        return;
    }
    // A screen reader hears the list take the focus after this: the chosen
    // row is told next, so that the user knows where they are.
    QMetaObject::invokeMethod(
        this, [this] { signaler_ligne_courante(this, currentIndex()); }, Qt::QueuedConnection);
}

QItemSelectionModel::SelectionFlags ListeUniforme::selectionCommand(const QModelIndex& index,
                                                                    const QEvent* evenement) const {
    // A single-selection list box: the user moves the selected row but never
    // clears it (Ctrl+click or Ctrl+Space on it, or a click below the rows).
    const auto drapeaux = QAbstractItemView::selectionCommand(index, evenement);
    if (!index.isValid() ||
        (drapeaux & (QItemSelectionModel::Deselect | QItemSelectionModel::Toggle))) {
        // Leaves the selection as it stands, where the base class's flags could empty it.
        return QItemSelectionModel::NoUpdate;
    }
    return drapeaux;
}

// A screen reader follows the current row and the selection.
void ListeUniforme::currentChanged(const QModelIndex& courante, const QModelIndex& avant) {
    // The base class comes first because it may scroll to the new row, and the child number sent
    // next is counted from the rows in view: with row 10 at the top, row 12 is child 2.
    QAbstractItemView::currentChanged(courante, avant);
    signaler_ligne_courante(this, courante);
}

void ListeUniforme::selectionChanged(const QItemSelection& choisies,
                                     const QItemSelection& retirees) {
    QAbstractItemView::selectionChanged(choisies, retirees);
    // A move from row 3 to row 5 is told as the removal of 3, then the addition of 5.
    signaler_selection(this, choisies, retirees);
}

}  // namespace qv::ui
