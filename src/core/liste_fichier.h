// "liste.dat": the memo records back to back, 80 bytes each, no header.
#pragma once

#include <chrono>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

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

// Raised by a save of a table whose file was not read in full, or whose
// file changed since into something that cannot be read in full.
class ListeNonLueEnEntier : public std::runtime_error {
  public:
    ListeNonLueEnEntier();
};

struct Enregistrement {
    // The file had changed since the table's base (another copy of the
    // program saved it): what it held was merged with this table's changes,
    // and the table now holds the merge.
    bool fusion = false;
};

// Writes the table to the file, each record's bytes as held, and makes it
// the table's base. When the file no longer holds the base, the list
// written is the file's records, without those this table removed since
// its base, then those it added (see fusionner). Saves of two copies take
// turns (plateforme::verrouiller). Raises ErreurES on failure, leaving the
// former file whole, ListeNonLueEnEntier, touching nothing, when the table
// or the file cannot be read in full, and plateforme::ListeOccupee when
// another copy's save does not end in time.
Enregistrement enregistrer_liste(const std::filesystem::path& chemin, TableTaches& table);

enum class Suivi {
    inchange,  // the file holds the table's base
    change,    // the table now holds what the file holds
    a_revoir,  // the file cannot be read whole just now (being replaced)
};

// For a table without unsaved changes: takes what the file holds when it
// is no longer the table's base (another copy saved it).
Suivi suivre_liste(const std::filesystem::path& chemin, TableTaches& table);

// Whether `nom` is a sync engine's conflict copy of the list named `liste`
// ("liste.dat"): Syncthing's "liste.sync-conflict-<date>-<time>-<device>.dat",
// "liste (… conflicted copy …).dat" (Dropbox, Nextcloud), ownCloud's
// "liste_conflict-<date>-<time>.dat" and Seafile's "liste (SFConflict ….dat".
bool est_copie_de_conflit(std::string_view liste, std::string_view nom);
// The conflict copies beside the list at `chemin`, in the order of their names.
std::vector<std::filesystem::path> copies_de_conflit(const std::filesystem::path& chemin);

struct Reprise {
    std::size_t de_copies = 0;       // memos that came back from conflict copies
    std::size_t d_interruption = 0;  // from the whole leftover of a save cut short
    // Copies that are not a whole number of records, or cannot be read in
    // full or deleted: left where they are.
    std::vector<std::filesystem::path> laissees;
};

// Versions of the list that a sync engine, or a save cut short, left beside
// it: the conflict copies, and a whole leftover under the complete name
// beside a whole list. They share no base with the list: every record of
// theirs that the list does not hold (counting repeats) is appended, in
// their order, and the list is saved the usual way; each goes once the
// list holding its records is written and read back. The same files give
// the same list on every computer that merges them. Waits at most
// `attente` for another copy's save (plateforme::ListeOccupee). A leftover
// holding `propre` (the caller's unsaved list) is its own save that did not
// end, left for its next save.
Reprise reprendre_copies(const std::filesystem::path& chemin, std::chrono::milliseconds attente,
                         std::span<const TTache> propre = {});

}  // namespace qv
