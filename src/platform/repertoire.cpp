/*
 * Works out the program's directory: a forced path if one is set, else the executable's folder,
 * else the current directory, with a trailing separator added.
 */
#include "fichiers.h"
#include "plateforme_interne.h"

namespace fs = std::filesystem;

namespace qv::plateforme {

namespace {
fs::path& repertoire_force() {
    static fs::path r;
    return r;
}
}  // namespace

void forcer_repertoire_programme(const fs::path& repertoire) { repertoire_force() = repertoire; }

fs::path repertoire_programme() {
    fs::path r = repertoire_force();
    if (r.empty()) r = chemin_programme().parent_path();
    if (r.empty()) r = fs::current_path();
    r /= "";  // trailing separator
    return r;
}

}  // namespace qv::plateforme
