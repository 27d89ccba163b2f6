// Shared by each system's file layer.
#pragma once

#include <filesystem>
#include <functional>
#include <system_error>

#include "erreur_es.h"
#include "fichiers.h"

namespace qv::plateforme {

// The file a save writes: a symbolic link is followed to its target, so
// the link itself stays. A lookup that fails is an error, never a reason to
// write over the link.
inline std::filesystem::path cible_reelle(const std::filesystem::path& chemin) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(chemin, ec);
    if (st.type() == fs::file_type::not_found) return chemin;
    if (ec) throw ErreurES(code_es::acces_refuse);
    if (!fs::is_symlink(st)) return chemin;
    fs::path reelle = fs::weakly_canonical(chemin, ec);
    if (ec) throw ErreurES(code_es::acces_refuse);
    return reelle;
}

// Fills a file, puts it on the medium and closes it; any step may raise.
inline void remplir(Fichier& fichier, const std::function<void(Fichier&)>& ecrire) {
    ecrire(fichier);
    fichier.synchroniser();
    fichier.fermer();
}

}  // namespace qv::plateforme
