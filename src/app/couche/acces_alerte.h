// A message dialog read by screen readers as an alert, and announced when
// shown.
#pragma once

class QWidget;

namespace qv::ui {

void marquer_alerte(QWidget* dialogue);

}  // namespace qv::ui
