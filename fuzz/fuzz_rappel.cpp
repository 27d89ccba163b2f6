// The start-up reminder: the input's whole 80-byte records as the table,
// today fixed at 10 March 2024; a remainder's last byte picks the date format.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dates.h"
#include "rappel.h"
#include "verifier.h"

namespace {

using namespace qv;

const ReglagesDate formats[] = {
    {"dd/MM/yyyy", '/'}, {"d/M/yy", '.'},          {"M/d/yyyy", '-'},
    {"yyyy/MM/dd", '-'}, {"ddd d MMMM yyyy", '/'},
};

bool commence_par(std::string_view texte, std::string_view debut) {
    return texte.substr(0, debut.size()) == debut;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    static const double aujourdhui = *depuis_civile(2024, 3, 10);
    const std::size_t n = taille / sizeof(TTache);
    std::vector<TTache> taches(n);
    if (n != 0) std::memcpy(taches.data(), donnees, n * sizeof(TTache));
    const FormatDate format(
        formats[taille % sizeof(TTache) == 0 ? 0 : donnees[taille - 1] % std::size(formats)]);

    const std::string rappel = construire_rappel(taches, aujourdhui, format);

    // Each memo gives its own line or none, in table order.
    std::string lignes;
    for (const TTache& t : taches) {
        const std::string ligne = construire_rappel({&t, 1}, aujourdhui, format);
        lignes += ligne;
        const double e = t.date_expiration;
        if (!t.verifier() || !(e < aujourdhui + 3)) {
            VERIFIER(ligne.empty());
            continue;
        }
        VERIFIER(commence_par(ligne, t.texte()));
        const std::string_view reste = std::string_view(ligne).substr(t.texte().size());
        if (e <= aujourdhui - 1) {
            VERIFIER(reste == " a expir\xE9 depuis " + format(e) + "\r");
        } else {
            // 0, 1 or 2 days, the fraction dropped.
            const char jours =
                static_cast<char>('0' + static_cast<int>(std::trunc(e - aujourdhui)));
            VERIFIER(reste == std::string(" arrive \xE0 expiration dans ") + jours + " Jours\r");
        }
    }
    VERIFIER(lignes == rappel);
    return 0;
}
