// The default error display, captioned with the application's title.
#include "erreurs.h"

#include <QMessageBox>
#include <QPushButton>

#include "message.h"
#include "texte_1252.h"

namespace qv::ui {

namespace {
// Built on the first call, so the title can be set or read whatever the order in which static
// objects start; empty until definir_titre_application() runs.
QString& titre() {
    static QString t;
    return t;
}
}  // namespace

// what() can only carry bytes, so the message is stored as Windows-1252 and texte_erreur() turns
// it back into Unicode.
ErreurOperation::ErreurOperation(const QString& message) : std::runtime_error(vers_1252(message)) {}

void definir_titre_application(const QString& t) { titre() = t; }
QString titre_application() { return titre(); }

QString texte_erreur(const std::exception& erreur) {
    QString texte = depuis_1252(erreur.what());
    // "Échec" becomes "Échec."; "Échec !" stays, since "!" sorts before ".". back() needs at least
    // one character, hence the first test.
    if (!texte.isEmpty() && texte.back() > QChar('.')) texte += QChar('.');
    return texte;
}

// Called from the handlers of garde(), which is noexcept: an exception leaving here would end the
// program.
void afficher_erreur(const std::exception& erreur) {
    try {
        const QString texte = texte_erreur(erreur);
        if (repondeur()) {
            repondeur()(titre_application(), texte, -1, mbOK);
            return;
        }
        QMessageBox boite(QMessageBox::Critical, titre_application(), lignes(texte),
                          QMessageBox::Ok);
        boite.setTextFormat(Qt::PlainText);
        boite.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
        boite.exec();
    } catch (...) {
        // Nothing more can be shown.
    }
}

}  // namespace qv::ui
