// "autorun.inf" beside the program, so a removable medium starts it.
#pragma once

#include <filesystem>

namespace qv {

// Writes the 27 bytes naming the program in `repertoire`, replacing the
// file (a link planted there is replaced, never followed out of the
// folder). Raises ErreurES when it cannot be written.
void ecrire_autorun(const std::filesystem::path& repertoire);

}  // namespace qv
