// A history written, torn at a place the input gives, and read back: what
// is read holds only versions the history held.
#pragma once

#include <cstddef>

#include "historique.h"
#include "memos.h"
#include "verifier.h"

namespace qv::fuzz {

inline LectureHistorique relire_dechire(const Historique& h, Lecteur& l) {
    auto octets = ecrire_historique(h);
    const std::size_t coupe = l.deux_octets();
    if (coupe < octets.size()) octets.resize(coupe);
    LectureHistorique relu = lire_historique(octets);
    for (const auto& [nom, v] : relu.historique.versions()) VERIFIER(h.trouver(nom) != nullptr);
    return relu;
}

}  // namespace qv::fuzz
