// The focus refused to a disabled or hidden control, by an error.
#include "focaliser.h"

#include <QWidget>

#include "erreurs.h"

namespace qv::ui {

void focaliser(QWidget* controle) {
    if (!controle->isEnabled() || !controle->isVisible()) {
        throw ErreurOperation(
            QString::fromUtf8("Impossible de focaliser une fenêtre désactivée ou invisible"));
    }
    controle->setFocus(Qt::OtherFocusReason);
}

}  // namespace qv::ui
