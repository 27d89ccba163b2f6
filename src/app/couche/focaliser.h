// Giving the focus to a control, refused as the form library refuses it.
#pragma once

class QWidget;

namespace qv::ui {

// Gives the focus to a control, refused for a disabled or hidden one.
void focaliser(QWidget* controle);

}  // namespace qv::ui
