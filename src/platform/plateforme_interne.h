// Seams for tests of the program's windows.
#pragma once

#include <filesystem>

namespace qv::plateforme {

// Makes repertoire_programme() answer `repertoire` (empty: the real one).
void forcer_repertoire_programme(const std::filesystem::path& repertoire);

}  // namespace qv::plateforme
