/*
 * Tries a folder's lock again and again, with a replaceable pause in between, until a try answers
 * anything but "held by another" or the time runs out.
 */
#include "verrouillage.h"

#include <thread>
#include <utility>

namespace qv {

namespace {
std::function<void()>& pause() {
    static std::function<void()> p;
    return p;
}
}  // namespace

// The literal is split after \xE9 because the next letter, e, would be read as one more hex digit.
ListeOccupee::ListeOccupee()
    : std::runtime_error(
          "La liste est en cours d'enregistrement par une autre copie du programme : "
          "r\xE9"
          "essayez dans un instant") {}

void installer_pause(std::function<void()> p) { pause() = std::move(p); }

plateforme::Verrou verrouiller(const plateforme::Dossier& dossier, const std::filesystem::path& nom,
                               std::chrono::milliseconds attente) {
    const auto debut = std::chrono::steady_clock::now();
    const auto limite = debut + attente;
    for (;;) {
        const auto depuis = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - debut);
        plateforme::Verrou v = plateforme::essayer_verrou(dossier, nom, depuis);
        if (v.etat() != plateforme::Verrou::Etat::occupe) return v;
        // Checked after the try, so a wait of 0 still gets one try before the exception.
        if (std::chrono::steady_clock::now() >= limite) throw ListeOccupee();
        if (pause()) {
            pause()();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

}  // namespace qv
