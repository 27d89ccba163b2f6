#include <cstdlib>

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
    nom = nom.substr(0, nom.find_first_of(".@"));
    if (nom == "C" || nom == "POSIX") nom.clear();
    return nom;
}

std::optional<std::string> motif_date_systeme() { return std::nullopt; }

}  // namespace qv::plateforme
