// "liste.dat": the memo records back to back, 80 bytes each, no header.
// Loads, saves and follows; every write of the list takes the folder's
// lock once and never replaces a file that changed since it was read.
#pragma once

#include <filesystem>
#include <optional>

#include "copies_conflit.h"
#include "disque.h"
#include "journal.h"
#include "table_taches.h"
#include "verrouillage.h"

namespace qv {

struct Chargement {
    // The file could be opened: the reminders follow the load.
    bool ouverte = false;
    // The list loaded is a save that a pulled key cut short, now put in
    // the file's place.
    bool reprise = false;
    operator bool() const noexcept { return ouverte; }
};

// Appends the file's records to the table. Not opened, silently, when the
// file cannot be opened; after the open, a failure raises ErreurES (or
// MemoireInsuffisante) and keeps every record read in full before it. A
// remainder of 1 to 79 bytes is ignored; a file that gets shorter meanwhile
// ends where it now ends. The table remembers whether the file was read in
// full: a file that is there but could not be opened or read to its end
// was not. Only a regular file is read: a link or anything else under the
// name is not opened, and a save then refuses it. Completing a save cut
// short takes the lock: ListeOccupee when another copy holds it too long.
Chargement charger_liste(const std::filesystem::path& chemin, TableTaches& table);

// An older list put back over the newest one (a backup restored): how
// many memos came back with it, and how many went.
struct Restauration {
    std::size_t revenus = 0;
    std::size_t partis = 0;
    friend bool operator==(const Restauration&, const Restauration&) = default;
};

struct Enregistrement {
    // The file had changed since the table's base (another copy of the
    // program saved it): what it held was merged with this table's changes,
    // and the table now holds the merge.
    bool fusion = false;
    // What it held was an older list put back on purpose: it stays, with
    // this table's changes on it.
    std::optional<Restauration> restauration;
    // The history holds the list written (or is ignored); without it a
    // memo deleted here may come back from another computer's copy.
    bool historique = true;
    // The merge kept both lists, no common list known: a memo deleted on
    // the other side may be back.
    bool reunion = false;
};

// Writes the table to the file, each record's bytes as held, and makes it
// the table's base. When the file no longer holds the base, the list
// written is the file's records, without those this table removed since
// its base, then those it added (see fusionner); when the file changes
// while the save runs, it is read and merged again. Raises ErreurES on
// failure, leaving the former file whole, ListeNonLueEnEntier, touching
// nothing, when the table or the file cannot be read in full, and
// ListeOccupee when another copy holds the lock past `attente`.
// The version written goes first into the history beside the list
// (journal.h), unless `histoire` says to ignore it.
Enregistrement enregistrer_liste(const std::filesystem::path& chemin, TableTaches& table,
                                 std::chrono::milliseconds attente = attente_verrou,
                                 Histoire histoire = Histoire::tenue);

// A save in two steps, for one made away from the table's owner: the
// first only reads the table and writes the file, the second (appliquer)
// makes the table take in what was written.
struct Sauvegarde {
    bool faite = false;                   // the file holds the list written
    std::optional<VecteurTaches> fusion;  // that list, when it is a merge
    Empreinte base = empreinte({});       // its digest
    plateforme::Signature ecrite;         // the file as this save left it
    // A write in place that could not put the old bytes back: the digest
    // of what it left, when that could be read.
    std::optional<std::optional<Empreinte>> abimee;
    std::optional<Restauration> restauration;
    bool historique = true;  // as Enregistrement::historique
    bool reunion = false;    // as Enregistrement::reunion
};
// Raises as enregistrer_liste does; `fait` tells what happened even then.
void sauvegarder(const std::filesystem::path& chemin, const TableTaches& table, Sauvegarde& fait,
                 std::chrono::milliseconds attente = attente_verrou,
                 Histoire histoire = Histoire::tenue);
Enregistrement appliquer(TableTaches& table, Sauvegarde&& fait);

// Whether the list read (`lue`), which a table without unsaved changes
// now follows, is an older list put back over the table's base: known to
// the history beside it as an ancestor of that base, with one newest
// version. What came back and what went, then. With several newest
// versions such a list is stale, and one that went apart from the table's
// is another line (`perimee` for both): the table's is to be saved over it
// (merged, or written back), never followed away.
std::optional<Restauration> constater_restauration(const std::filesystem::path& chemin,
                                                   const Empreinte& base, const Empreinte& lue,
                                                   bool* perimee = nullptr);

enum class Suivi {
    inchange,  // the file holds the table's base
    change,    // the table now holds what the file holds
    a_revoir,  // the file cannot be read whole just now (being replaced)
};

// For a table without unsaved changes: takes what the file holds when it
// is no longer the table's base (another copy saved it); an older list put
// back on purpose (constater_restauration) is marked so the next save
// makes it the newest; a stale one is written over with the table's list.
Suivi suivre_liste(const std::filesystem::path& chemin, TableTaches& table);
// The same in two steps: what the file holds read into `disque` (empty,
// its memory reused), `lue` its digest; the table then takes it.
Suivi relire_liste(const std::filesystem::path& chemin, const Empreinte& base, TableTaches& disque,
                   Empreinte& lue);

}  // namespace qv
