#include "autorun.h"

#include <span>

#include "erreur_es.h"
#include "fichiers.h"
#include "verrouillage.h"

namespace qv {

void ecrire_autorun(const std::filesystem::path& repertoire) {
    static constexpr char contenu[] = "[autorun]\ropen=quorvane.exe";
    const plateforme::Dossier d(repertoire);
    const std::filesystem::path nom = "autorun.inf";
    const plateforme::Verrou verrou = verrouiller(d, nom, attente_verrou);
    const auto octets = std::as_bytes(std::span(contenu, sizeof contenu - 1));
    // Another writer's file in its place at the same moment, or a name the
    // medium lost for a moment: written again, a few times.
    for (int essai = 0; essai < 3; ++essai) {
        if (plateforme::reecrire(d, verrou, nom, octets, nullptr) == plateforme::Reecriture::fait) {
            return;
        }
    }
    throw ErreurES(code_es::partage);
}

}  // namespace qv
