// What every message box shares: its buttons, the answers tests give in
// place of a user, and line breaks as the system writes them.
#pragma once

#include <QString>
#include <functional>

namespace qv::ui {

enum Bouton { mbOK = 1, mbAnnuler = 2 };

// Tests answer dialogs in place of a user. `type` is -1 for the default
// error display. Returns the modal result.
using Repondeur =
    std::function<int(const QString& titre, const QString& texte, int type, int boutons)>;
void installer_repondeur(Repondeur repondeur);
// The answers set by a test, or none.
const Repondeur& repondeur();

// Carriage returns alone break lines in the system's texts.
QString lignes(QString texte);

}  // namespace qv::ui
