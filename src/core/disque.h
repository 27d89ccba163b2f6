// The list as the medium holds it now, read whole, for a save, a follow or
// a merge made under the lock.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>

#include "fichiers.h"
#include "fusion.h"
#include "historique.h"
#include "table_taches.h"

namespace qv {

// Raised by a save of a table whose file was not read in full, or whose
// file changed since into something that cannot be read in full.
class ListeNonLueEnEntier : public std::runtime_error {
  public:
    ListeNonLueEnEntier();
};

struct Lecture {
    plateforme::Signature signature;  // the list's name, looked at before the read
    bool presente = false;            // a list, or a leftover standing for it
    bool reste_a_la_place = false;    // the list is what a save cut short left (reste.h)
    std::size_t du_reste = 0;         // records a whole leftover beside the list brought
    bool reste_a_cote = false;        // such a leftover was there and merged
    bool reste_avance = false;        // it descends from the list and took its place
};

// Reads what the medium holds under `nom` into the empty table `disque`,
// with the load's rules: a save cut short is its whole leftover; a trusted
// whole leftover beside a whole list that differs from it is merged in
// (nothing whole is lost). A leftover holding `propre` is this copy's own
// save that did not end: its list is the one about to be written, not
// another's. Where the history `h` knows the leftover as the list's
// descendant it takes the list's place (what the save cut short removed
// stays removed), as its ancestor it brings nothing. Raises ListeNonLueEnEntier when what is there
// cannot be read in full, ErreurES when it cannot be opened or is no regular file.
Lecture lire_liste(const plateforme::Dossier& dossier, const std::filesystem::path& nom,
                   TableTaches& disque, bool reste_sur, std::span<const TTache> propre,
                   const Historique* h = nullptr);

// The digest of the list the file alone holds, read through a small
// buffer; nothing when the file is missing, is no regular file, has a
// save's leftover beside it or cannot be read in full (the whole read then
// decides). `signature`: the file as looked at before the read.
std::optional<Empreinte> empreinte_seule(const plateforme::Dossier& dossier,
                                         const std::filesystem::path& nom,
                                         plateforme::Signature& signature);

}  // namespace qv
