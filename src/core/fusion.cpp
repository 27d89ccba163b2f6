/*
 * Merges lists of records by counting equal ones, and computes digests of lists. Records are
 * compared as raw bytes, through views that serve as keys in hash maps. fusionner_dans works from
 * one copy's removals and additions, while fusionner_copie, having no base, adds what the list
 * lacks. The maps hold views and no bytes, so the records behind them must stay in place while a
 * merge runs.
 */
#include "fusion.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "fichiers.h"

namespace qv {

namespace {

constexpr std::uint64_t p1 = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t p2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t p3 = 0x165667B19E3779F9ull;

// Each step can be undone (the multipliers are odd), so two different inputs never give the same
// output.
std::uint64_t melanger(std::uint64_t x) noexcept {
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A view of the record's own memory, not a copy: it is valid only while the record stays where it
// is.
std::string_view octets(const TTache& t) noexcept {
    return {reinterpret_cast<const char*>(&t), sizeof t};
}

std::uint64_t debut(const void* t) noexcept {
    std::uint64_t d;
    std::memcpy(&d, t, sizeof d);
    return d;
}

// Room for n records and some past them, mapped at once.
void reserver(VecteurTaches& v, std::size_t n) {
    // For 3200 records this reserves 3200 + 100 + 64 = 3364.
    v.reserve(n + n / 32 + 64);
    plateforme::preparer_memoire(v.data(), v.capacity() * sizeof(TTache));
}

// Records counted by their bytes.
using Compte = std::unordered_map<std::string_view, std::size_t>;

Compte compter(std::span<const TTache> taches) {
    Compte c;
    c.reserve(taches.size());
    for (const TTache& t : taches) ++c[octets(t)];
    return c;
}

// Takes one occurrence of `t` out of `c`; false when none is left.
bool prendre(Compte& c, const TTache& t) {
    const auto i = c.find(octets(t));
    if (i == c.end() || i->second == 0) return false;
    --i->second;
    return true;
}

}  // namespace

namespace {
// For a given word, different values of v stay different, as p1 is odd; the rotation makes the
// order of the words count.
inline std::uint64_t tour(std::uint64_t v, std::uint64_t w) noexcept {
    return (std::rotl(v, 23) ^ w) * p1;
}
}  // namespace

// The chains carry on from one call to the next, so the digest is the same however the list is cut
// into blocks.
void CalculEmpreinte::ajouter(std::span<const TTache> taches) noexcept {
    std::uint64_t a = v_[0], b = v_[1], c = v_[2], d = v_[3];
    for (const TTache& t : taches) {
        std::uint64_t w[sizeof(TTache) / 8];
        std::memcpy(w, &t, sizeof t);
        a = tour(tour(tour(a, w[0]), w[4]), w[8]);
        b = tour(tour(tour(b, w[1]), w[5]), w[9]);
        c = tour(tour(c, w[2]), w[6]);
        d = tour(tour(d, w[3]), w[7]);
    }
    v_[0] = a;
    v_[1] = b;
    v_[2] = c;
    v_[3] = d;
    n_ += taches.size();
}

// Changes nothing in the object, so more records may be added afterwards. The count is mixed in as
// well as returned.
Empreinte CalculEmpreinte::resultat() const noexcept {
    const std::uint64_t x = melanger(v_[0] ^ melanger(v_[2] + n_));
    const std::uint64_t y = melanger(v_[1] ^ melanger(v_[3] + (n_ ^ p1)));
    return {melanger(x + std::rotl(y, 17)), melanger(y ^ std::rotl(x, 41) ^ p3), n_};
}

Empreinte empreinte(std::span<const TTache> taches) noexcept {
    CalculEmpreinte c;
    c.ajouter(taches);
    return c.resultat();
}

bool fusionner_dans(VecteurTaches& disque, std::span<const TTache> liste,
                    std::span<const TTache> retires, std::span<const TTache> ajoutes) {
    // Per record changed here: how many times the base, the medium and this
    // copy hold it.
    struct Comptes {
        std::ptrdiff_t retires = 0, ajoutes = 0, ici = 0, disque = 0;
    };
    std::unordered_map<std::string_view, Comptes> changes;
    changes.reserve(retires.size() + ajoutes.size());
    // The keys point into `retires` and `ajoutes`, not into `disque`, whose records move below;
    // neither span may therefore lie in `disque`.
    for (const TTache& t : retires) ++changes[octets(t)].retires;
    for (const TTache& t : ajoutes) ++changes[octets(t)].ajoutes;
    if (changes.empty()) return false;
    // Most records are none of the few changed: their first eight bytes
    // tell, before any hashing of the whole record.
    std::vector<std::uint64_t> debuts;
    for (const auto& [cle, c] : changes) debuts.push_back(debut(cle.data()));
    std::sort(debuts.begin(), debuts.end());
    // May say yes to a record that only shares its first eight bytes with a changed one; the map
    // lookup that follows settles it.
    const auto candidat = [&](const TTache& t) {
        return std::binary_search(debuts.begin(), debuts.end(), debut(&t));
    };
    for (const TTache& t : liste) {
        if (!candidat(t)) continue;
        const auto i = changes.find(octets(t));
        if (i != changes.end()) ++i->second.ici;
    }
    for (const TTache& t : disque) {
        if (!candidat(t)) continue;
        const auto i = changes.find(octets(t));
        if (i != changes.end()) ++i->second.disque;
    }
    // What is left to do once the other copy's like changes are counted.
    Compte a_retirer;
    Compte a_ajouter;
    for (const auto& [cle, c] : changes) {
        // Undoes this copy's changes to find the base count. Holding 3 after adding 1 means a base
        // of 2; if the medium also holds 3, autre is 1, the other copy added the same record, and
        // nothing is left to add.
        const std::ptrdiff_t base = c.ici - c.ajoutes + c.retires;
        const std::ptrdiff_t autre = c.disque - base;  // the other copy's change
        if (c.retires > 0) {
            // A base of 2 with one removed here and 1 left on the medium gives autre = -1, so n is
            // 0 and the remaining one is kept.
            const std::ptrdiff_t n = autre < 0 ? c.retires + autre : c.retires;
            if (n > 0) a_retirer[cle] = static_cast<std::size_t>(n);
        }
        if (c.ajoutes > 0) {
            const std::ptrdiff_t n = autre > 0 ? c.ajoutes - autre : c.ajoutes;
            if (n > 0) a_ajouter[cle] = static_cast<std::size_t>(n);
        }
    }
    // Those taken out close up in runs, in place.
    bool change = false;
    if (!a_retirer.empty()) {
        std::size_t ecrits = 0;
        std::size_t course = 0;  // first record of the run not yet moved
        for (std::size_t i = 0; i < disque.size(); ++i) {
            if (!candidat(disque[i]) || !prendre(a_retirer, disque[i])) continue;
            // Records before the first removal are already in place. Later runs slide down over
            // the gaps, and never onto records still to be examined: taking B out of A B C D
            // leaves A, then moves C D down by one.
            if (change)
                std::memmove(&disque[ecrits], &disque[course], (i - course) * sizeof(TTache));
            ecrits += i - course;
            course = i + 1;
            change = true;
        }
        if (change) {
            const std::size_t reste = disque.size() - course;
            std::memmove(&disque[ecrits], &disque[course], reste * sizeof(TTache));
            disque.resize(ecrits + reste);
        }
    }
    // Goes through `ajoutes` rather than the map, whose order is unspecified, so that the
    // additions keep this copy's order.
    for (const TTache& t : ajoutes) {
        if (!prendre(a_ajouter, t)) continue;
        disque.push_back(t);
        change = true;
    }
    return change;
}

VecteurTaches fusionner(std::span<const TTache> disque, std::span<const TTache> liste,
                        std::span<const TTache> retires, std::span<const TTache> ajoutes) {
    VecteurTaches r;
    // There is room for every addition, so the appending does not reallocate.
    reserver(r, disque.size() + ajoutes.size());
    r.insert(r.end(), disque.begin(), disque.end());
    fusionner_dans(r, liste, retires, ajoutes);
    return r;
}

// Each record of the copy uses up one equal record of the list, and those finding none left are
// appended: A A B with a copy A B B C gives A A B B C.
VecteurTaches fusionner_copie(std::span<const TTache> liste, std::span<const TTache> copie) {
    Compte deja = compter(liste);
    VecteurTaches r;
    reserver(r, liste.size() + copie.size());
    r.insert(r.end(), liste.begin(), liste.end());
    for (const TTache& t : copie) {
        if (!prendre(deja, t)) r.push_back(t);
    }
    return r;
}

// Must count by the same rule as fusionner_copie, since callers skip that merge when the answer is
// 0.
std::size_t nouveaux_de_copie(std::span<const TTache> liste, std::span<const TTache> copie) {
    Compte deja = compter(liste);
    std::size_t n = 0;
    for (const TTache& t : copie) {
        if (!prendre(deja, t)) ++n;
    }
    return n;
}

}  // namespace qv
