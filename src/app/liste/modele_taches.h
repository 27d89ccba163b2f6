// The memo table seen as a list: one row per memo, decoded only when drawn.
#pragma once

#include <QAbstractListModel>

#include "table_taches.h"

namespace qv::ui {

// Told of the table's changes by whoever owns the table (the session), so
// it needs no more than to read it.
class ModeleTaches : public QAbstractListModel, public ObservateurTable {
  public:
    explicit ModeleTaches(const TableTaches& table, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void avant_insertion(int premier, int dernier) override;
    void apres_insertion() override;
    void avant_suppression(int indice) override;
    void apres_suppression() override;
    void ligne_modifiee(int indice) override;
    void avant_remise_a_zero() override;
    void apres_remise_a_zero() override;

  private:
    const TableTaches& table_;
};

}  // namespace qv::ui
