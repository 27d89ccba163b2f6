// Accessibility events: to the test's witness first, then to Qt's bridge.
#include "acces.h"

#include <QAccessible>
#include <utility>

namespace qv::ui {

namespace {
TemoinAcces& temoin() {
    static TemoinAcces t;
    return t;
}
}  // namespace

bool acces_ecoute() { return QAccessible::isActive() || temoin(); }

void installer_temoin_acces(TemoinAcces t) { temoin() = std::move(t); }

void envoyer_acces(QAccessibleEvent& evenement) {
    if (temoin()) temoin()(&evenement);
    QAccessible::updateAccessibility(&evenement);
}

}  // namespace qv::ui
