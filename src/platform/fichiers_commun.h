// Shared by each system's file layer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "erreur_es.h"
#include "fichiers.h"

namespace qv::plateforme {

// Each system's replacement of a file's content (see remplacer_contenu);
// with `lue`, a file that is no longer as it was read is not replaced.
void remplacer(const std::filesystem::path& chemin, const std::function<void(Fichier&)>& ecrire,
               Lien lien, const Signature* lue);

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

// What is left of a file from its current position, up to `taille` bytes:
// the old content a save in place may have to put back.
inline std::string lire_reste(Fichier& fichier, std::uint64_t taille) {
    std::string octets(static_cast<std::size_t>(taille), '\0');
    std::size_t lus = 0;
    while (lus < octets.size()) {
        const std::size_t r = fichier.lire(octets.data() + lus, octets.size() - lus);
        if (r == 0) break;
        lus += r;
    }
    octets.resize(lus);
    return octets;
}

// Fills a file, puts it on the medium and closes it; any step may raise.
inline void remplir(Fichier& fichier, const std::function<void(Fichier&)>& ecrire) {
    ecrire(fichier);
    fichier.synchroniser();
    fichier.fermer();
}

}  // namespace qv::plateforme
