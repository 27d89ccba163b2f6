// Versions of the list that a sync engine, or a save cut short, left
// beside it: sync engines' conflict copies, and a whole leftover under the
// complete name beside a whole list.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "tache.h"

namespace qv {

// Whether `nom` is a sync engine's conflict copy of the list named `liste`
// ("liste.dat"): Syncthing's "liste.sync-conflict-<date>-<time>-<device>.dat",
// "liste (… conflicted copy …).dat" (Dropbox, Nextcloud), ownCloud's
// "liste_conflict-<date>-<time>.dat" and Seafile's "liste (SFConflict ….dat".
bool est_copie_de_conflit(std::string_view liste, std::string_view nom);
// The names of conflict copies beside the list at `chemin`, whatever they
// are, in the order of their names.
std::vector<std::filesystem::path> copies_de_conflit(const std::filesystem::path& chemin);

// The most records a copy may bring beyond the list's own: hostile or
// broken bytes never grow the list by more.
inline constexpr std::uint64_t marge_copie = 1'000'000;

struct Reprise {
    std::size_t de_copies = 0;       // memos that came back from conflict copies
    std::size_t d_interruption = 0;  // from the whole leftover of a save cut short
    // Copies that are no regular file, have another name elsewhere (a hard
    // link), are not a whole number of records, larger than the list plus
    // marge_copie records, or cannot be read in full or deleted, and what a
    // save left that has another name elsewhere: left where they are.
    std::vector<std::filesystem::path> laissees;
};

// The versions share no base with the list: every record of theirs that
// the list does not hold (counting repeats) is appended, in their order,
// in one pass over each, and the list is saved the usual way (read again
// and merged again when it changed meanwhile); each goes once the list
// holding its records is written and read back. The same files give the
// same list on every computer that merges them. Waits at most `attente`
// for another copy's lock (ListeOccupee). A leftover holding `propre` (the
// caller's unsaved list) is its own save that did not end, left for its
// next save. `memoire`: room to read the list into, handed back (holding
// nothing of use) for the next read.
Reprise reprendre_copies(const std::filesystem::path& chemin, std::chrono::milliseconds attente,
                         std::span<const TTache> propre = {}, VecteurTaches* memoire = nullptr);

}  // namespace qv
