// The names sync engines give the versions of a file they set aside.
#pragma once

#include <string_view>

namespace qv {

// Whether `nom` is a sync engine's conflict copy of the file named `liste`
// ("liste.dat"): Syncthing's "liste.sync-conflict-<date>-<time>-<device>.dat",
// "liste (… conflicted copy …).dat" (Dropbox, Nextcloud), ownCloud's
// "liste_conflict-<date>-<time>.dat" and Seafile's "liste (SFConflict ….dat".
bool est_copie_de_conflit(std::string_view liste, std::string_view nom);

}  // namespace qv
