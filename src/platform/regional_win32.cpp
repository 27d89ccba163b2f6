#include <windows.h>

#include "regional.h"

namespace qv::plateforme {

std::string locale_des_dates() { return {}; }

std::optional<std::string> motif_date_systeme() {
    char motif[128] = {};
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, motif, sizeof motif) == 0) {
        return std::nullopt;
    }
    return std::string(motif);
}

}  // namespace qv::plateforme
