// The list model over the memo table: rows follow the table's changes.
#include "modele_taches.h"

#include "texte_1252.h"

namespace qv::ui {

// Presents the memo table as a flat list without copying it: rowCount() and data() read it through
// a reference, so the table must outlive the model. Each insertion, removal or reset has to be
// bracketed by its avant_ and apres_ calls, which become Qt's begin and end notifications.
ModeleTaches::ModeleTaches(const TableTaches& table, QObject* parent)
    : QAbstractListModel(parent), table_(table) {}

int ModeleTaches::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : table_.nb_taches();
}

QVariant ModeleTaches::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= table_.nb_taches()) return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        return depuis_1252(table_[index.row()].texte());
    }
    return {};
}

// Both bounds are included: two memos added after five are rows 5 and 6.
void ModeleTaches::avant_insertion(int premier, int dernier) {
    beginInsertRows({}, premier, dernier);
}
void ModeleTaches::apres_insertion() { endInsertRows(); }
void ModeleTaches::avant_suppression(int indice) { beginRemoveRows({}, indice, indice); }
void ModeleTaches::apres_suppression() { endRemoveRows(); }
void ModeleTaches::ligne_modifiee(int indice) {
    const QModelIndex i = index(indice);
    emit dataChanged(i, i, {Qt::DisplayRole});
}
void ModeleTaches::avant_remise_a_zero() { beginResetModel(); }
void ModeleTaches::apres_remise_a_zero() { endResetModel(); }

}  // namespace qv::ui
