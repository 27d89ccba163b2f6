// The version block reader: any bytes as a block, looked up by the paths the
// program and Windows use; and a block built from the input's strings, each
// of which must be found again.
#include <cctype>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "verifier.h"
#include "version.h"

namespace {

using qv::plateforme::chercher_valeur_version;

const char* const chemins[] = {
    "\\StringFileInfo\\040C04E4\\FileVersion",
    "\\StringFileInfo\\040c04e4\\ProductVersion\\",
    "\\\\StringFileInfo\\\\040C04E4\\\\CompanyName",
    "\\VarFileInfo\\Translation",
    "\\StringFileInfo\\040C04E4",
    "\\",
    "",
};

// The node sizes of the layout are 16 bits.
constexpr std::size_t taille_max = 0xFFFF;

void lire_bloc(const std::vector<std::uint8_t>& bloc) {
    // Once the first node fits, the block ends where it says: bytes after it
    // change nothing.
    const bool entier = bloc.size() >= 6 && std::size_t{bloc[0]} + (bloc[1] << 8) <= bloc.size();
    std::vector<std::uint8_t> suivi = bloc;
    suivi.insert(suivi.end(), {0x10, 0x00, 0x00, 0x00, 'x', 0, 0, 0});
    for (const char* chemin : chemins) {
        const std::string valeur = chercher_valeur_version(bloc, chemin);
        VERIFIER(valeur.find('\0') == std::string::npos);
        VERIFIER(valeur.size() <= bloc.size() / 2);
        VERIFIER(!entier || chercher_valeur_version(suivi, chemin) == valeur);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    lire_bloc(std::vector<std::uint8_t>(donnees, donnees + taille));

    // Strings split at the zero bytes, taken as key, value, key, value...;
    // keys keep letters and digits, and name one string each, whatever the case.
    std::vector<std::pair<std::string, std::string>> chaines;
    std::set<std::string> cles;
    std::string morceaux[2];
    int k = 0;
    for (std::size_t i = 0; i <= taille; ++i) {
        if (i < taille && donnees[i] != 0) {
            morceaux[k].push_back(static_cast<char>(donnees[i]));
            continue;
        }
        if (k == 1) {
            std::string cle;
            std::string minuscules;
            for (unsigned char c : morceaux[0]) {
                if (std::isalnum(c)) {
                    cle.push_back(static_cast<char>(c));
                    minuscules.push_back(static_cast<char>(std::tolower(c)));
                }
            }
            if (!cle.empty() && cles.insert(minuscules).second) {
                chaines.emplace_back(cle, morceaux[1]);
            }
            morceaux[0].clear();
            morceaux[1].clear();
        }
        k = 1 - k;
    }
    const std::uint16_t version[4] = {1, 0, static_cast<std::uint16_t>(taille), 7};
    const auto bloc =
        qv::plateforme::construire_bloc_version("040C04E4", chaines, 0x040C, 0x04E4, version);
    if (bloc.size() > taille_max) return 0;
    lire_bloc(bloc);
    for (const auto& [cle, valeur] : chaines) {
        VERIFIER(chercher_valeur_version(bloc, "\\StringFileInfo\\040C04E4\\" + cle) == valeur);
    }
    return 0;
}
