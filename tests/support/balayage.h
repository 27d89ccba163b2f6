// The fault sweep's driver, the same on every system: a run without faults
// counts the calls; then each call fails in turn, once and for good, with
// each error; then, where asked, every pair of calls fails once; then every
// write is cut to each limit. What a run is and what it checks is the
// caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace qv::test {

// One run's faults: from call `premier` on (once, or for good), a second
// single one at `second`, or every write cut to `limite` bytes.
struct Faute {
    int premier = -1;
    int second = -1;
    std::uint32_t erreur = 0;  // an errno, or a Windows error code
    bool durable = false;
    std::size_t limite = SIZE_MAX;
};

struct Balayage {
    std::span<const std::uint32_t> erreurs{};
    std::uint32_t erreur_des_paires = 0;  // 0: no pairs
    std::span<const std::size_t> limites{};
};

// What one run under a fault gave: the calls it made, and what went wrong
// ("" when nothing).
struct Essai {
    int appels = 0;
    std::string probleme;
};

// Runs `essai` under every fault of `b`, each problem handed to `noter`
// with the fault named; the number of calls covered (0 when the run
// without faults already went wrong).
int balayer(const Balayage& b, const std::function<Essai(const Faute&)>& essai,
            const std::function<void(const std::string&)>& noter);

}  // namespace qv::test
