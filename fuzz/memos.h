// What the merge targets build their lists from: six small memos whose
// repeats abound, counted as multisets of whole records, what a three-way
// merge keeps of each, and the input read a byte at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <string>

#include "tache.h"

namespace qv::fuzz {

inline TTache memo(int k) {
    TTache t;
    std::memset(&t, 0, sizeof t);
    t.stocker_libelle(std::string(1, static_cast<char>('a' + k)));
    t.date_creation = 45000;
    return t;
}

inline std::string cle(const TTache& t) { return {reinterpret_cast<const char*>(&t), sizeof t}; }

inline std::map<std::string, long> compter(std::span<const TTache> l) {
    std::map<std::string, long> c;
    for (const TTache& t : l) ++c[cle(t)];
    return c;
}

inline long nombre(const std::map<std::string, long>& c, const std::string& k) {
    const auto i = c.find(k);
    return i == c.end() ? 0 : i->second;
}

inline bool memes(std::span<const TTache> a, std::span<const TTache> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const TTache& p, const TTache& q) { return cle(p) == cle(q); });
}

inline bool commence_par(std::span<const TTache> liste, std::span<const TTache> debut) {
    return liste.size() >= debut.size() && memes(liste.first(debut.size()), debut);
}

// What a three-way merge keeps of one record: the disk's count, with the
// other's change from the base where the disk did not make it already.
inline long trois_voies(long base, long disque, long autre) {
    const long nous = autre - base;
    const long eux = disque - base;
    if (nous > 0) return disque + std::max(0L, nous - std::max(0L, eux));
    if (nous < 0) return disque - std::max(0L, -nous - std::max(0L, -eux));
    return disque;
}

// Zeros once the input is used up.
struct Lecteur {
    const std::uint8_t* p;
    std::size_t n;
    int suivant() { return n == 0 ? 0 : (--n, *p++); }
    // A length or a place: two bytes, the high one first.
    std::size_t deux_octets() {
        const std::size_t haut = static_cast<std::size_t>(suivant());
        return haut * 256 + static_cast<std::size_t>(suivant());
    }
    // The next `taille` bytes, or as many as are left.
    std::span<const std::uint8_t> prendre(std::size_t taille) {
        const std::span<const std::uint8_t> pris(p, std::min(taille, n));
        p += pris.size();
        n -= pris.size();
        return pris;
    }
};

}  // namespace qv::fuzz
