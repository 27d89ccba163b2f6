// What the merge targets build their lists from: six small memos whose
// repeats abound, counted as multisets of whole records, and the input
// read a byte at a time.
#pragma once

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

struct Lecteur {
    const std::uint8_t* p;
    std::size_t n;
    int suivant() { return n == 0 ? 0 : (--n, *p++); }
};

}  // namespace qv::fuzz
