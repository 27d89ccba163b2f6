/*
 * Answers from the environment and the C library's clock, afresh at each call, and reports no
 * system date settings, so callers have only the locale name to go by.
 */
#include <cstdlib>
#include <ctime>

#include "regional.h"

namespace qv::plateforme {

std::string locale_des_dates() {
    std::string nom;
    for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* valeur = std::getenv(variable);
        if (valeur && *valeur) {
            nom = valeur;
            break;
        }
    }
    // "fr_FR.UTF-8" becomes "fr_FR"; cutting before the comparison lets "C.UTF-8" count as C too.
    nom = nom.substr(0, nom.find_first_of(".@"));
    if (nom == "C" || nom == "POSIX") nom.clear();
    return nom;
}

std::optional<ReglagesSysteme> reglages_date_systeme() { return std::nullopt; }

bool suivre_changements_reglages(std::function<void()>) { return true; }

std::optional<JourLocal> jour_local() {
    const std::time_t maintenant = std::time(nullptr);
    std::tm local{};
    if (maintenant == static_cast<std::time_t>(-1) || !localtime_r(&maintenant, &local)) {
        return std::nullopt;
    }
    return JourLocal{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

}  // namespace qv::plateforme
