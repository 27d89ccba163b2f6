// Merging lists that changed apart: another copy of the program saved the
// list while this one had changes of its own, or a sync engine kept two
// versions of it. Records are compared whole, all 80 bytes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tache.h"

namespace qv {

// A digest of a list's records in their order: two lists with the same
// digest hold the same bytes (128 bits: no collision in practice).
struct Empreinte {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::uint64_t n = 0;  // records
    friend bool operator==(const Empreinte&, const Empreinte&) = default;
};

// Built a block of records at a time, as a file is read.
class CalculEmpreinte {
  public:
    void ajouter(std::span<const TTache> taches) noexcept;
    Empreinte resultat() const noexcept;

  private:
    // Four chains, each over its own words of every record: the words of
    // one record are mixed side by side, yet every order change shows.
    std::uint64_t v_[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull,
                           0x082EFA98EC4E6C89ull};
    std::uint64_t n_ = 0;
};

Empreinte empreinte(std::span<const TTache> taches) noexcept;

// What one copy changed since the list it last read or wrote (its base):
// `retires`, the records it removed (one occurrence each; a changed memo's
// old record), and `ajoutes`, the records it added, in its order (a changed
// memo's new one); `liste` is that copy's list now. The result is the list
// as it is on the medium now, without those removed (a record already gone
// is simply not there), then those added. A change both copies made alike
// (the same bytes removed, or added) counts once.
VecteurTaches fusionner(std::span<const TTache> disque, std::span<const TTache> liste,
                        std::span<const TTache> retires, std::span<const TTache> ajoutes);

// The same, in place: `disque` becomes the merge. False when it is
// unchanged.
bool fusionner_dans(VecteurTaches& disque, std::span<const TTache> liste,
                    std::span<const TTache> retires, std::span<const TTache> ajoutes);

// Two versions of the list without a common base (a sync engine's conflict
// copy): the list, then every record of the copy that the list does not
// hold, counting repeats, in the copy's order. The same two files give the
// same bytes, whichever side merges them.
VecteurTaches fusionner_copie(std::span<const TTache> liste, std::span<const TTache> copie);

// How many records fusionner_copie would add.
std::size_t nouveaux_de_copie(std::span<const TTache> liste, std::span<const TTache> copie);

}  // namespace qv
