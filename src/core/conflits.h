// The names sync engines give the versions of a file they set aside.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "fichiers.h"

namespace qv {

// Whether `nom` is a sync engine's conflict copy of the file named `liste`
// ("liste.dat"): Syncthing's "liste.sync-conflict-<date>-<time>-<device>.dat",
// "liste (… conflicted copy …).dat" (Dropbox, Nextcloud), ownCloud's
// "liste_conflict-<date>-<time>.dat" and Seafile's "liste (SFConflict ….dat".
bool est_copie_de_conflit(std::string_view liste, std::string_view nom);

// The names of the conflict copies of the file `nom` in the folder, in the
// order of their names: the same order on every computer, so the merges
// give the same bytes.
std::vector<std::filesystem::path> noms_de_copies(const plateforme::Dossier& d,
                                                  const std::filesystem::path& nom);

}  // namespace qv
