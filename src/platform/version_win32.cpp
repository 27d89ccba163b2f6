// The version block as the program file's ordinary version resource.
#include <windows.h>

#include "version.h"

namespace qv::plateforme {

std::vector<std::uint8_t> lire_bloc_version(const std::filesystem::path& programme) {
    DWORD poignee = 0;
    const DWORD taille = GetFileVersionInfoSizeW(programme.c_str(), &poignee);
    if (taille == 0) return {};
    std::vector<std::uint8_t> bloc(taille, 0);
    if (!GetFileVersionInfoW(programme.c_str(), 0, taille, bloc.data())) return {};
    return bloc;
}

}  // namespace qv::plateforme
