// "liste.dat": the memo records back to back, 80 bytes each, no header.
#pragma once

#include <filesystem>
#include <stdexcept>

#include "table_taches.h"

namespace qv {

// Appends the file's records to the table. False, silently, when the file
// cannot be opened; after the open, a failure raises ErreurES (or
// MemoireInsuffisante) and keeps every record read in full before it. A
// remainder of 1 to 79 bytes is ignored; a file that gets shorter meanwhile
// ends where it now ends. The table remembers whether the file was read in
// full: a file that is there but could not be opened or read to its end
// (reads that stop while it still claims more bytes) was not.
// When the file is missing, empty or not a whole number of records and a
// save cut short left its whole new content under the complete name (see
// plateforme::nom_complet), that content is the list: it is loaded and put
// in the file's place, and `reprise` (when given) is set.
bool charger_liste(const std::filesystem::path& chemin, TableTaches& table,
                   bool* reprise = nullptr);

// Raised by a save of a table whose file was not read in full.
class ListeNonLueEnEntier : public std::runtime_error {
  public:
    ListeNonLueEnEntier();
};

// Rewrites the file from the table, each record's bytes as held. Raises
// ErreurES on failure, leaving the former file whole, and
// ListeNonLueEnEntier, touching nothing, when the table does not hold the
// whole file.
void enregistrer_liste(const std::filesystem::path& chemin, const TableTaches& table);

}  // namespace qv
