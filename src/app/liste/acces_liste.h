// What assistive technology reads of the memo list: a list of rows over its
// model (a row costs something only once it is asked for).
#pragma once

#include <QItemSelection>
#include <QModelIndex>

class QAbstractItemView;

namespace qv::ui {

// Makes screen readers read `vue` as a list of rows; called first thing as
// the view is built, before any interface of it is asked for.
void lire_comme_liste(QAbstractItemView* vue);

// What the list tells a screen reader when its current row or its
// selection changes, as Qt's own list views do.
void signaler_ligne_courante(QAbstractItemView* vue, const QModelIndex& courante);
void signaler_selection(QAbstractItemView* vue, const QItemSelection& choisies,
                        const QItemSelection& retirees);

}  // namespace qv::ui
