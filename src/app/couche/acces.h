// What the windows tell assistive technology: whether anyone listens, and
// the events sent, which tests may witness.
#pragma once

#include <functional>

class QAccessibleEvent;

namespace qv::ui {

// Whether anyone listens to accessibility events: the bridge to a screen
// reader, or a witness set here.
bool acces_ecoute();

// Tests see every event the windows send here. Qt hands events on only
// while a bridge is active, which the offscreen platform never is.
using TemoinAcces = std::function<void(QAccessibleEvent*)>;
void installer_temoin_acces(TemoinAcces temoin);

// Sends an event to the witness, then to the screen reader.
void envoyer_acces(QAccessibleEvent& evenement);

}  // namespace qv::ui
