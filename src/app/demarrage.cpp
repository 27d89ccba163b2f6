// The start-up: fonts, icon and regional settings, then the windows in
// their order, the splash first.
#include "demarrage.h"

#include <QApplication>

#include "U_apropos.h"
#include "U_maitre.h"
#include "U_saisie.h"
#include "couche.h"
#include "polices.h"
#include "programme.h"
#include "reglages.h"

namespace qv::ui {

TFRM_apropos* FRM_apropos = nullptr;
TFRM_maitre* FRM_maitre = nullptr;
TFRM_saisie* FRM_saisie = nullptr;

namespace {
// Reads the regional settings again when the system says they changed.
struct SuiviLocale : QObject {
    using QObject::QObject;
    bool eventFilter(QObject* objet, QEvent* evenement) override {
        if (objet == qApp && evenement->type() == QEvent::LocaleChange) {
            garde([] { relire_reglages_date(); });
        }
        return false;
    }
};
}  // namespace

void demarrer(const std::function<void(const char*)>& etape) {
    auto signaler = [&](const char* nom) {
        if (etape) etape(nom);
    };
    QApplication::setQuitOnLastWindowClosed(false);
    installer_substitutions();
    QApplication::setWindowIcon(icone_programme());
    relire_reglages_date();
    static SuiviLocale* suivi = nullptr;
    if (!suivi) {
        suivi = new SuiviLocale(qApp);
        qApp->installEventFilter(suivi);
    }

    // The About window is not the main window: it serves as splash.
    FRM_apropos = new TFRM_apropos();
    FRM_apropos->OnFinAccueil = [] { FRM_maitre->Afficher_rappels(); };
    signaler("apropos cree");
    FRM_apropos->show();
    FRM_apropos->raise();
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    FRM_apropos->repaint();
    signaler("apropos peint");

    definir_titre_application(QStringLiteral("Quorvane"));
    QApplication::setApplicationName(QStringLiteral("Quorvane"));

    FRM_maitre = new TFRM_maitre();
    FRM_maitre->OnTerminer = [] { QApplication::quit(); };
    signaler("maitre cree");
    FRM_maitre->show();
    FRM_maitre->activateWindow();
    signaler("maitre affiche");

    FRM_saisie = new TFRM_saisie();
    signaler("saisie cree");
}

void terminer() {
    delete FRM_saisie;
    delete FRM_maitre;
    delete FRM_apropos;
    FRM_saisie = nullptr;
    FRM_maitre = nullptr;
    FRM_apropos = nullptr;
}

}  // namespace qv::ui
