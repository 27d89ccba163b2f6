// Shared by each system's file layer.
#pragma once

#include <filesystem>
#include <functional>
#include <system_error>

#include "fichiers.h"

namespace qv::plateforme {

// The file a save writes: a symbolic link is followed to its target, so
// the link itself stays.
inline std::filesystem::path cible_reelle(const std::filesystem::path& chemin) {
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(chemin, ec))) {
        std::filesystem::path reelle = std::filesystem::canonical(chemin, ec);
        if (!ec) return reelle;
    }
    return chemin;
}

// Fills a file, puts it on the medium and closes it; any step may raise.
inline void remplir(Fichier& fichier, const std::function<void(Fichier&)>& ecrire) {
    ecrire(fichier);
    fichier.synchroniser();
    fichier.fermer();
}

}  // namespace qv::plateforme
