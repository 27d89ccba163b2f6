// A window other than the main one, read by screen readers as a dialog.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace qv::ui {

// `fenetre` is read as a dialog named by its title; `texte`, when given, is
// what is read of it as it opens, in place of its loose labels.
void marquer_dialogue(QWidget* fenetre, std::function<QString()> texte = {});

}  // namespace qv::ui
