#include "fichiers_commun.h"

namespace qv::plateforme {

void remplacer_contenu(const std::filesystem::path& chemin,
                       const std::function<void(Fichier&)>& ecrire) {
    remplacer(chemin, ecrire, Lien::suivre, nullptr);
}

void remplacer_contenu(const std::filesystem::path& chemin,
                       const std::function<void(Fichier&)>& ecrire, Lien lien) {
    remplacer(chemin, ecrire, lien, nullptr);
}

void remplacer_si_inchange(const std::filesystem::path& chemin,
                           const std::function<void(Fichier&)>& ecrire, const Signature& lue) {
    remplacer(chemin, ecrire, Lien::suivre, &lue);
}

}  // namespace qv::plateforme
