// Invariants of the fuzz targets: a broken one stops the run like a crash,
// so libFuzzer keeps the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace qv::fuzz {

[[noreturn]] inline void invariant_rompu(const char* condition, const char* fichier, int ligne) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", fichier, ligne, condition);
    std::abort();
}

}  // namespace qv::fuzz

#define VERIFIER(condition) \
    ((condition) ? void() : ::qv::fuzz::invariant_rompu(#condition, __FILE__, __LINE__))
