// "liste.dat": the memo records back to back, 80 bytes each, no header.
#pragma once

#include <filesystem>

#include "table_taches.h"

namespace qv {

// Appends the file's records to the table. False, silently, when the file
// cannot be opened; after the open, a failure raises ErreurES and keeps the
// records read in full before it. A remainder of 1 to 79 bytes is ignored.
bool charger_liste(const std::filesystem::path& chemin, TableTaches& table);

// Rewrites the file from the table, each record's bytes as held. Raises
// ErreurES on failure, leaving the former file whole.
void enregistrer_liste(const std::filesystem::path& chemin, const TableTaches& table);

}  // namespace qv
