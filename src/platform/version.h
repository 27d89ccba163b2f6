// The program file's own version block, in the Windows version-resource
// layout (VS_VERSIONINFO). On Windows it is the ordinary version resource;
// elsewhere it is a section of its own in the executable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qv::plateforme {

// Name of the executable section that holds the block outside Windows.
inline constexpr const char* section_version = ".qv_version";

// The version block of a program file; empty when it has none or it
// cannot be read.
std::vector<std::uint8_t> lire_bloc_version(const std::filesystem::path& programme);

// Looks up a value such as "\StringFileInfo\040C04E4\FileVersion" in a
// block; the text up to its terminating zero, or "" when absent.
std::string chercher_valeur_version(const std::vector<std::uint8_t>& bloc, std::string_view chemin);

// Builds a block with one string table `table` (such as "040C04E4"), its
// strings, the translation entry and fixed version numbers `version`.
std::vector<std::uint8_t> construire_bloc_version(
    const std::string& table, const std::vector<std::pair<std::string, std::string>>& chaines,
    std::uint16_t langue, std::uint16_t code_page, const std::uint16_t (&version)[4]);

}  // namespace qv::plateforme
