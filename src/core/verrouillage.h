// Saves of one list take turns, whichever copy of the program makes them:
// the memo book takes the folder's lock once, for the look at the file, the
// merge, the write and the renames.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "fichiers.h"

namespace qv {

// Another copy of the program holds the list's lock and did not let it go
// in time.
class ListeOccupee : public std::runtime_error {
  public:
    ListeOccupee();
};

// How long a save waits for another copy's.
inline constexpr std::chrono::milliseconds attente_verrou{5000};

// Takes the lock of the list `nom` in `dossier`, waiting at most `attente`
// for another copy to let it go; raises ListeOccupee past that. Where the
// medium has no locks the answer says so, and saves rely on their checks.
plateforme::Verrou verrouiller(const plateforme::Dossier& dossier, const std::filesystem::path& nom,
                               std::chrono::milliseconds attente);

// What happens between two tries at a lock another copy holds: a short
// sleep. Tests that order the calls themselves put their own; empty puts
// the sleep back.
void installer_pause(std::function<void()> pause);

}  // namespace qv
