// Text between the memo book's Windows-1252 bytes and Qt's Unicode, by the
// program's own table.
#pragma once

#include <QString>
#include <filesystem>
#include <string>
#include <string_view>

namespace qv::ui {

QString depuis_1252(std::string_view octets);
std::string vers_1252(const QString& texte);
// Whether every character of `texte` has a Windows-1252 byte.
bool representable_1252(const QString& texte);

// A path as the user reads it: bytes that are no text in the system's
// encoding show as replacement marks rather than failing.
QString texte_chemin(const std::filesystem::path& chemin);

}  // namespace qv::ui
