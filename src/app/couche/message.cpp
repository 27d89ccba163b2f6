// The answers tests give to message boxes, and the system's line breaks.
#include "message.h"

#include <utility>

namespace qv::ui {

namespace {
Repondeur& repondeur_courant() {
    static Repondeur r;
    return r;
}
}  // namespace

void installer_repondeur(Repondeur r) { repondeur_courant() = std::move(r); }

const Repondeur& repondeur() { return repondeur_courant(); }

QString lignes(QString texte) {
    texte.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    texte.replace(QChar('\r'), QChar('\n'));
    return texte;
}

}  // namespace qv::ui
