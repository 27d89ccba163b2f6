#include "autorun.h"

#include <span>

#include "fichiers.h"
#include "verrouillage.h"

namespace qv {

void ecrire_autorun(const std::filesystem::path& repertoire) {
    static constexpr char contenu[] = "[autorun]\ropen=quorvane.exe";
    const plateforme::Dossier d(repertoire);
    const std::filesystem::path nom = "autorun.inf";
    const plateforme::Verrou verrou = verrouiller(d, nom, attente_verrou);
    plateforme::remplacer(d, verrou, nom, std::as_bytes(std::span(contenu, sizeof contenu - 1)),
                          nullptr);
}

}  // namespace qv
