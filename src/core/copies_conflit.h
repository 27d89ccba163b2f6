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

#include "conflits.h"
#include "fichiers.h"
#include "fusion.h"
#include "journal.h"
#include "tache.h"

namespace qv {

// The names of conflict copies beside the list at `chemin`, whatever they
// are, in the order of their names.
std::vector<std::filesystem::path> copies_de_conflit(const std::filesystem::path& chemin);

// The most records the copies of one look may bring together beyond the
// list's own: hostile or broken bytes never grow the list by more.
inline constexpr std::uint64_t marge_copie = 1'000'000;

struct Reprise {
    std::size_t de_copies = 0;       // memos that came back from conflict copies
    std::size_t d_interruption = 0;  // from the whole leftover of a save cut short
    // Copies that are no regular file, have another name elsewhere (a hard
    // link), are not a whole number of records, larger than the list plus
    // the bound, that would take what this look brings past the bound, or
    // cannot be read in full or deleted, and what a save left that has
    // another name elsewhere: left where they are.
    std::vector<std::filesystem::path> laissees;
    // The list was read: `memoire` holds what the file holds now (the
    // merge, read back whole once written), or with `ajouts_seuls` what it
    // holds after the caller's list; `signature` the file as looked at
    // before that last read, `empreinte` its digest.
    bool liste_rendue = false;
    bool ajouts_seuls = false;
    plateforme::Signature signature;
    Empreinte empreinte;
    // Copies left for now: the history does not know their list or the
    // list yet, and its own copy may be on its way.
    std::vector<std::filesystem::path> en_attente;
    // Some memos came back through a union, where no common list was
    // known: a memo deleted on one side may be among them.
    bool reunion = false;
    // The history holds what this look wrote (or had nothing to write).
    bool historique = true;
    // With `ajouts_seuls`: the places of the caller's list a merge took
    // out (sorted), before what `memoire` holds goes after it.
    std::vector<std::size_t> retraits;
};

// The versions share no base with the list: every record of theirs that
// the list does not hold (counting repeats) is appended, in their order,
// in one pass over each, and the list is saved the usual way (read again
// and merged again when it changed meanwhile); each goes once the list
// holding its records is written and read back. The same files give the
// same list on every computer that merges them. Waits at most `attente`
// for another copy's lock (ListeOccupee). A leftover holding `propre` (the
// caller's unsaved list) is its own save that did not end, left for its
// next save. `memoire`: room to read the list into, handed back holding
// the list when Reprise::liste_rendue says so. `marge`: the bound on what
// the copies bring. `connue`: the list as the caller holds it; where the
// file holds exactly it, the merge reads only the file's digest and adds
// to that list without a copy of it (Reprise::ajouts_seuls).
//
// With the history (journal.h), a copy is first placed in it: one older
// than the list goes, one that descends from it takes its place, and one
// that shares a last common list with it is merged against that list (a
// memo deleted on one side stays deleted); the history's own copies are
// united with it, and it is written before the list. Only a copy the
// history cannot place is merged as a union; with `attendre`, one whose
// list or whose copy's list the history does not know yet stays
// (Reprise::en_attente) for a later look.
Reprise reprendre_copies(const std::filesystem::path& chemin, std::chrono::milliseconds attente,
                         std::span<const TTache> propre = {}, VecteurTaches* memoire = nullptr,
                         std::uint64_t marge = marge_copie, std::span<const TTache> connue = {},
                         Histoire histoire = Histoire::tenue, bool attendre = false);

}  // namespace qv
