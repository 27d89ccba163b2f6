// The standard message dialog, for Unicode texts and for Windows-1252
// texts read in place.
#pragma once

#include <QString>
#include <string_view>

#include "message.h"

namespace qv::ui {

enum class TypeMessage { Information, Confirmation, Erreur };

// Shows `texte` (plain text; a carriage return alone breaks the line) with
// the kind's title and icon; returns the modal result of the button
// pressed, 2 when the dialog is closed otherwise and Annuler is offered.
int message_dialogue(const QString& texte, TypeMessage type, int boutons);
// The same for a Windows-1252 text, read in place: a long one is never
// converted whole, only the lines on screen.
int message_dialogue_1252(std::string_view texte, TypeMessage type, int boutons);

}  // namespace qv::ui
