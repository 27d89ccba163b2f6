/*
 * Turns a Balayage into a series of calls to `essai`, one after another; the count taken from the
 * first, fault-free call bounds the call indexes of the single and paired faults that follow.
 */
#include "balayage.h"

namespace qv::test {

int balayer(const Balayage& b, const std::function<Essai(const Faute&)>& essai,
            const std::function<void(const std::string&)>& noter) {
    const auto essayer = [&](const Faute& f, const std::string& nom) {
        if (const Essai e = essai(f); !e.probleme.empty()) noter(nom + ":" + e.probleme);
    };
    const Essai compte = essai({});
    if (!compte.probleme.empty()) {
        // A problem that shows without any fault would be blamed on every fault after it, so the
        // sweep ends here.
        noter("sans faute:" + compte.probleme);
        return 0;
    }
    const int n = compte.appels;
    for (int i = 0; i < n; ++i) {
        // With n = 3 and two errors, this makes 3 * 2 * 2 = 12 runs.
        for (const std::uint32_t e : b.erreurs) {
            for (const bool durable : {false, true}) {
                essayer({.premier = i, .erreur = e, .durable = durable},
                        "appel " + std::to_string(i) + " erreur " + std::to_string(e) +
                            (durable ? " durable" : ""));
            }
        }
    }
    // Every pair of calls failing, the first fault's cleanup meeting the second.
    for (int i = 0; b.erreur_des_paires != 0 && i < n; ++i) {
        // j starts past i, so a pair comes once: n = 4 gives 6 runs.
        for (int j = i + 1; j < n; ++j) {
            essayer({.premier = i, .second = j, .erreur = b.erreur_des_paires},
                    "appels " + std::to_string(i) + " et " + std::to_string(j));
        }
    }
    for (const std::size_t limite : b.limites) {
        essayer({.limite = limite}, "ecritures de " + std::to_string(limite));
    }
    return n;
}

}  // namespace qv::test
