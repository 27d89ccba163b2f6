// The regional date settings, read from the system and kept until it says
// they changed.
#include "reglages.h"

#include <QLocale>
#include <QString>

#include "regional.h"

namespace qv::ui {

namespace {
ReglagesDate& courants() {
    static ReglagesDate r;
    return r;
}
}  // namespace

const ReglagesDate& reglages_date() { return courants(); }

void relire_reglages_date() {
    if (auto motif = plateforme::motif_date_systeme()) {
        courants() = reglages_depuis_motif(*motif);
        return;
    }
    // Without settings of its own the system names a locale; its short
    // date pattern comes from Qt's locale data. None, C or POSIX: French.
    const std::string nom = plateforme::locale_des_dates();
    const QLocale locale(QString::fromStdString(nom));
    if (nom.empty() || locale.language() == QLocale::C) {
        courants() = ReglagesDate();
        return;
    }
    courants() = reglages_depuis_motif(locale.dateFormat(QLocale::ShortFormat).toStdString());
}

}  // namespace qv::ui
