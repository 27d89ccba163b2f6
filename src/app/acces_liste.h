// What assistive technology reads of the windows: the memo list as a list
// of rows over its model (a row costs something only once it is asked
// for), and the message dialogs as alerts.
#pragma once

#include <QItemSelection>
#include <QModelIndex>
#include <functional>

class QAbstractItemView;
class QAccessibleEvent;
class QWidget;

namespace qv::ui {

// Installs the accessibility factory; done once, before any interface of
// the list or of a message dialog is asked for.
void installer_acces();

// Whether anyone listens to accessibility events: the bridge to a screen
// reader, or a witness set here.
bool acces_ecoute();

// Tests see every event the windows send here. Qt hands events on only
// while a bridge is active, which the offscreen platform never is.
using TemoinAcces = std::function<void(QAccessibleEvent*)>;
void remplacer_temoin_acces(TemoinAcces temoin);

// What the list tells a screen reader when its current row or its
// selection changes, as Qt's own list views do.
void signaler_ligne_courante(QAbstractItemView* vue, const QModelIndex& courante);
void signaler_selection(QAbstractItemView* vue, const QItemSelection& choisies,
                        const QItemSelection& retirees);

// A message dialog is read as an alert, and announced when shown.
void marquer_alerte(QWidget* dialogue);

}  // namespace qv::ui
