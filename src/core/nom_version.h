// A list's name, which also tells whether a file still holds what was
// read: XXH3-128 of its records, in order.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "tache.h"

namespace qv {

// A list's name: XXH3-128 of its records, in order. Two lists of one name
// are the same bytes; a name shared by two lists would pick a wrong base,
// so it is a vetted hash, not a mix of our own.
struct NomVersion {
    std::uint64_t haut = 0;
    std::uint64_t bas = 0;
    friend bool operator==(const NomVersion&, const NomVersion&) = default;
    friend auto operator<=>(const NomVersion&, const NomVersion&) = default;
};

// Built a block of records at a time, as a file is read.
class CalculNom {
  public:
    CalculNom();
    ~CalculNom();
    CalculNom(const CalculNom&) = delete;
    CalculNom& operator=(const CalculNom&) = delete;
    void ajouter(std::span<const TTache> taches) noexcept;
    NomVersion resultat() const noexcept;

  private:
    struct Etat;
    std::unique_ptr<Etat> etat_;
};

NomVersion nommer(std::span<const TTache> taches) noexcept;

}  // namespace qv
