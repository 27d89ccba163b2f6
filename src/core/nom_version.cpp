/*
 * Hashes the raw bytes of records with XXH3-128, in one call or block by block; the same records
 * in the same order give the same name either way, however they are split.
 */
#include "nom_version.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace qv {

struct CalculNom::Etat {
    XXH3_state_t xxh;
};

CalculNom::CalculNom() : etat_(std::make_unique<Etat>()) { XXH3_128bits_reset(&etat_->xxh); }

// Defined here because unique_ptr can delete Etat only where the type is complete.
CalculNom::~CalculNom() = default;

void CalculNom::ajouter(std::span<const TTache> taches) noexcept {
    if (!taches.empty()) XXH3_128bits_update(&etat_->xxh, taches.data(), taches.size_bytes());
}

// The digest leaves the state unchanged, so more blocks may still be added afterwards.
NomVersion CalculNom::resultat() const noexcept {
    const XXH128_hash_t h = XXH3_128bits_digest(&etat_->xxh);
    return {h.high64, h.low64};
}

NomVersion nommer(std::span<const TTache> taches) noexcept {
    const XXH128_hash_t h = XXH3_128bits(taches.data(), taches.size_bytes());
    return {h.high64, h.low64};
}

}  // namespace qv
