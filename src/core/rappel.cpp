#include "rappel.h"

#include <cmath>

namespace qv {

std::string construire_rappel(std::span<const TTache> taches, double aujourdhui,
                              const FormatDate& format) {
    static constexpr std::string_view expire = " a expir\xE9 depuis ";
    static constexpr std::string_view bientot = " arrive \xE0 expiration dans ";
    static constexpr std::string_view jours = " Jours\r";
    std::string rappel;
    for (const TTache& t : taches) {
        if (!t.verifier()) continue;
        // Whole days from today, the fraction dropped towards zero. A value
        // that is not a number compares with nothing: no line.
        const double d = std::trunc(t.date_expiration - aujourdhui);
        if (!(d <= 2)) continue;
        rappel += t.texte();
        if (d < 0) {
            rappel += expire;
            format.ajouter(rappel, t.date_expiration);
            rappel += '\r';
        } else {
            rappel += bientot;
            rappel += static_cast<char>('0' + static_cast<int>(d));
            rappel += jours;
        }
    }
    return rappel;
}

}  // namespace qv
