// The timer: each tick runs OnTimer inside the error guard.
#include "minuterie.h"

#include "erreurs.h"

namespace qv::ui {

Minuterie::Minuterie(QObject* parent) : QObject(parent) {
    minuteur_.setTimerType(Qt::PreciseTimer);
    relier(&minuteur_, &QTimer::timeout, this, [this] {
        if (OnTimer) OnTimer();
    });
}

void Minuterie::definir_Interval(int millisecondes) {
    intervalle_ = millisecondes;
    if (millisecondes > 0) {
        minuteur_.start(millisecondes);
    } else {
        minuteur_.stop();
    }
}

}  // namespace qv::ui
