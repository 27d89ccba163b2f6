// The memo list as screen readers read it: a list of the rows in view and
// the current row, each made only when asked for, and the events the list
// sends as its current row changes.
#include "acces_liste.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QHash>
#include <QItemSelectionModel>
#include <QPointer>
#include <QScrollBar>
#include <algorithm>
#include <functional>
#include <utility>

#include "acces.h"

namespace qv::ui {

namespace {

// Marks the views read as lists of rows.
constexpr const char* propriete_liste = "qv_liste";

class AccesListe;

// One row of the list: made when a screen reader asks for it, dropped when
// the rows move.
class AccesLigne : public QAccessibleInterface, public QAccessibleTableCellInterface {
  public:
    AccesLigne(QAbstractItemView* vue, int ligne) : vue_(vue), ligne_(ligne) {}

    bool isValid() const override {
        return vue_ && vue_->model() && ligne_ < vue_->model()->rowCount(vue_->rootIndex());
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return parent() ? parent()->window() : nullptr; }
    QAccessibleInterface* parent() const override {
        return vue_ ? QAccessible::queryAccessibleInterface(vue_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QString text(QAccessible::Text t) const override {
        if (!isValid()) return {};
        if (t == QAccessible::Name) return index().data(Qt::DisplayRole).toString();
        // The list shows a reader only some of its rows: where this one
        // stands is told here, read with the row.
        if (t == QAccessible::Description) {
            return QStringLiteral("%1 sur %2")
                .arg(ligne_ + 1)
                .arg(vue_->model()->rowCount(vue_->rootIndex()));
        }
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        const QRect r = vue_->visualRect(index());
        return QRect(vue_->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::State state() const override {
        QAccessible::State etat;
        if (!isValid()) {
            etat.invalid = true;
            return etat;
        }
        etat.selectable = true;
        etat.focusable = true;
        etat.selected = isSelected();
        etat.focused = vue_->hasFocus() && vue_->currentIndex() == index() && etat.selected;
        if (!vue_->viewport()->rect().intersects(vue_->visualRect(index()))) {
            etat.invisible = true;
            etat.offscreen = true;
        }
        return etat;
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TableCellInterface) {
            return static_cast<QAccessibleTableCellInterface*>(this);
        }
        return nullptr;
    }

    bool isSelected() const override {
        return isValid() && vue_->selectionModel() && vue_->selectionModel()->isSelected(index());
    }
    QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return 0; }
    int rowIndex() const override { return ligne_; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

    const QAbstractItemView* vue() const { return vue_.data(); }

  private:
    QModelIndex index() const { return vue_->model()->index(ligne_, 0, vue_->rootIndex()); }

    QPointer<QAbstractItemView> vue_;
    int ligne_;
};

// Drops the rows already made when the model's rows move.
class SuiviModele : public QObject {
  public:
    SuiviModele(QAbstractItemModel* modele, std::function<void()> oublier)
        : modele_(modele), oublier_(std::move(oublier)) {
        auto o = [this] { oublier_(); };
        connect(modele, &QAbstractItemModel::rowsInserted, this, o);
        connect(modele, &QAbstractItemModel::rowsRemoved, this, o);
        connect(modele, &QAbstractItemModel::rowsMoved, this, o);
        connect(modele, &QAbstractItemModel::modelReset, this, o);
        connect(modele, &QAbstractItemModel::layoutChanged, this, o);
        connect(modele, &QObject::destroyed, this, o);
    }
    const QAbstractItemModel* modele() const { return modele_; }

  private:
    QPointer<QAbstractItemModel> modele_;
    std::function<void()> oublier_;
};

// The list. A screen reader counts a list's children and looks for the
// focused one child by child: the children are the rows in view and the
// current row wherever it is, so that what the reader does never grows with
// the list. Each row tells its place, the list its length; as a table,
// every row can still be reached.
class AccesListe : public QAccessibleWidget, public QAccessibleTableInterface {
  public:
    explicit AccesListe(QAbstractItemView* vue) : QAccessibleWidget(vue, QAccessible::List) {}
    ~AccesListe() override {
        oublier();
        delete suivi_.data();
    }

    QAbstractItemView* vue() const { return static_cast<QAbstractItemView*>(widget()); }

    // The rows shown as children, in order.
    QList<int> exposees() const {
        QList<int> rangs;
        const int n = lignes();
        const QRect ecran = vue()->viewport()->rect();
        int premiere = 0, derniere = -1;
        const QModelIndex haut =
            n > 0 && !ecran.isEmpty() ? vue()->indexAt(ecran.topLeft()) : QModelIndex();
        if (haut.isValid()) {
            premiere = haut.row();
            const QModelIndex bas = vue()->indexAt(ecran.bottomLeft());
            // Past the last row, the rows end above the bottom.
            derniere = bas.isValid() ? bas.row() : n - 1;
            const int h = std::max(1, vue()->visualRect(haut).height());
            derniere = std::min(derniere, premiere + ecran.height() / h + 1);
        }
        const QModelIndex c = vue()->currentIndex();
        const int courante = c.isValid() && c.row() < n ? c.row() : -1;
        if (courante >= 0 && courante < premiere) rangs.append(courante);
        for (int r = premiere; r <= derniere; ++r) rangs.append(r);
        if (courante > derniere) rangs.append(courante);
        return rangs;
    }
    // The child that shows a row, or -1.
    int enfant_de(int r) const { return static_cast<int>(exposees().indexOf(r)); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Description) {
            const int n = lignes();
            const auto montrees = exposees().size();
            if (montrees >= n) return {};
            return QString::fromUtf8("%1 tâches, %2 à l'écran").arg(n).arg(montrees);
        }
        return QAccessibleWidget::text(t);
    }

    // ---- The list and its rows.
    int childCount() const override { return static_cast<int>(exposees().size()); }
    QAccessibleInterface* child(int i) const override {
        const QList<int> rangs = exposees();
        return i >= 0 && i < rangs.size() ? ligne(rangs[i]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* enfant) const override {
        if (!enfant || enfant->role() != QAccessible::ListItem) return -1;
        const auto* l = static_cast<const AccesLigne*>(enfant);
        return l->vue() == vue() ? enfant_de(l->rowIndex()) : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint p = vue()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex i = vue()->indexAt(p);
        return i.isValid() && vue()->viewport()->rect().contains(p) ? ligne(i.row()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        const QModelIndex c = vue()->currentIndex();
        return vue()->hasFocus() && c.isValid() ? ligne(c.row()) : nullptr;
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    // ---- One column of rows.
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int r, int c) const override {
        return c == 0 ? ligne(r) : nullptr;
    }
    int columnCount() const override { return 1; }
    int rowCount() const override { return lignes(); }
    QString columnDescription(int) const override { return {}; }
    QString rowDescription(int) const override { return {}; }
    int selectedCellCount() const override { return static_cast<int>(choisies().size()); }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return static_cast<int>(choisies().size()); }
    QList<QAccessibleInterface*> selectedCells() const override {
        QList<QAccessibleInterface*> cellules;
        for (int r : choisies()) cellules.append(ligne(r));
        return cellules;
    }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return choisies(); }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int r) const override {
        const QModelIndex i = index(r);
        return i.isValid() && vue()->selectionModel() && vue()->selectionModel()->isSelected(i);
    }
    // A screen reader's choice is the user's: the list reacts as to a click.
    bool selectRow(int r) override {
        const QModelIndex i = index(r);
        if (!i.isValid() || !vue()->selectionModel()) return false;
        vue()->setCurrentIndex(i);
        return true;
    }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int r) override {
        const QModelIndex i = index(r);
        if (!i.isValid() || !vue()->selectionModel()) return false;
        vue()->selectionModel()->select(i, QItemSelectionModel::Deselect);
        return true;
    }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent*) override { oublier(); }

  private:
    int lignes() const {
        suivre();
        return vue()->model() ? vue()->model()->rowCount(vue()->rootIndex()) : 0;
    }
    QModelIndex index(int r) const {
        return r >= 0 && r < lignes() ? vue()->model()->index(r, 0, vue()->rootIndex())
                                      : QModelIndex();
    }
    QAccessibleInterface* ligne(int r) const {
        if (r < 0 || r >= lignes()) return nullptr;
        if (const auto id = faites_.value(r)) {
            if (QAccessibleInterface* i = QAccessible::accessibleInterface(id)) return i;
        }
        auto* l = new AccesLigne(vue(), r);
        faites_.insert(r, QAccessible::registerAccessibleInterface(l));
        return l;
    }
    // The selected rows (one at most), read from the selection's ranges.
    QList<int> choisies() const {
        QList<int> rangs;
        if (!vue()->selectionModel()) return rangs;
        for (const QItemSelectionRange& plage : vue()->selectionModel()->selection()) {
            for (int r = plage.top(); r <= plage.bottom(); ++r) rangs.append(r);
        }
        return rangs;
    }
    // Follows the view's model, whichever it is now.
    void suivre() const {
        QAbstractItemModel* modele = vue()->model();
        if (suivi_ && suivi_->modele() == modele) return;
        oublier();
        delete suivi_.data();
        if (modele) {
            suivi_ = new SuiviModele(modele, [this] { oublier(); });
            suivi_->setParent(vue());
        }
    }
    void oublier() const {
        const auto faites = std::exchange(faites_, {});
        for (const QAccessible::Id id : faites) QAccessible::deleteAccessibleInterface(id);
    }

    mutable QHash<int, QAccessible::Id> faites_;
    mutable QPointer<SuiviModele> suivi_;
};

QAccessibleInterface* fabrique(const QString&, QObject* objet) {
    auto* vue = qobject_cast<QAbstractItemView*>(objet);
    if (vue && vue->property(propriete_liste).toBool()) return new AccesListe(vue);
    return nullptr;
}

}  // namespace

void lire_comme_liste(QAbstractItemView* vue) {
    static const bool installee = [] {
        QAccessible::installFactory(&fabrique);
        return true;
    }();
    (void)installee;
    vue->setProperty(propriete_liste, true);
}

namespace {
// An event about a row, sent as about the child that shows it; none when
// no child does.
void signaler_ligne(QAbstractItemView* vue, QAccessible::Event type, int ligne) {
    auto* liste = dynamic_cast<AccesListe*>(QAccessible::queryAccessibleInterface(vue));
    const int enfant = liste ? liste->enfant_de(ligne) : ligne;
    if (enfant < 0) return;
    QAccessibleEvent evenement(vue, type);
    evenement.setChild(enfant);
    envoyer_acces(evenement);
}
}  // namespace

void signaler_ligne_courante(QAbstractItemView* vue, const QModelIndex& courante) {
    if (!courante.isValid() || !vue->hasFocus() || !acces_ecoute()) return;
    signaler_ligne(vue, QAccessible::Focus, courante.row());
}

void signaler_selection(QAbstractItemView* vue, const QItemSelection& choisies,
                        const QItemSelection& retirees) {
    if (!acces_ecoute()) return;
    // One row at most is selected: the first of each range is the one.
    if (!retirees.isEmpty() && retirees.first().isValid()) {
        signaler_ligne(vue, QAccessible::SelectionRemove, retirees.first().top());
    }
    if (!choisies.isEmpty() && choisies.first().isValid()) {
        signaler_ligne(vue, QAccessible::SelectionAdd, choisies.first().top());
    }
}

}  // namespace qv::ui
