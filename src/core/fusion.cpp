#include "fusion.h"

#include <bit>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace qv {

namespace {

constexpr std::uint64_t p1 = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t p2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t p3 = 0x165667B19E3779F9ull;

std::uint64_t melanger(std::uint64_t x) noexcept {
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

std::string_view octets(const TTache& t) noexcept {
    return {reinterpret_cast<const char*>(&t), sizeof t};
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

void CalculEmpreinte::ajouter(std::span<const TTache> taches) noexcept {
    std::uint64_t a = a_;
    std::uint64_t b = b_;
    for (const TTache& t : taches) {
        std::uint64_t mots[sizeof(TTache) / 8];
        std::memcpy(mots, &t, sizeof t);
        // Two chains that depend on the order of every word.
        for (const std::uint64_t w : mots) {
            a = std::rotl(a ^ w, 27) * p1 + p3;
            b = std::rotl(b + w * p2, 31) * p1;
        }
    }
    a_ = a;
    b_ = b;
    n_ += taches.size();
}

Empreinte CalculEmpreinte::resultat() const noexcept {
    return {melanger(a_ ^ n_), melanger(b_ + melanger(n_ ^ p2)), n_};
}

Empreinte empreinte(std::span<const TTache> taches) noexcept {
    CalculEmpreinte c;
    c.ajouter(taches);
    return c.resultat();
}

std::vector<TTache> fusionner(std::span<const TTache> disque, std::span<const TTache> liste,
                              std::span<const TTache> retires, std::span<const TTache> ajoutes) {
    // Per record changed here: how many times the base, the medium and this
    // copy hold it.
    struct Comptes {
        std::ptrdiff_t retires = 0, ajoutes = 0, ici = 0, disque = 0;
    };
    std::unordered_map<std::string_view, Comptes> changes;
    changes.reserve(retires.size() + ajoutes.size());
    for (const TTache& t : retires) ++changes[octets(t)].retires;
    for (const TTache& t : ajoutes) ++changes[octets(t)].ajoutes;
    if (!changes.empty()) {
        for (const TTache& t : liste) {
            const auto i = changes.find(octets(t));
            if (i != changes.end()) ++i->second.ici;
        }
        for (const TTache& t : disque) {
            const auto i = changes.find(octets(t));
            if (i != changes.end()) ++i->second.disque;
        }
    }
    // What is left to do once the other copy's like changes are counted.
    Compte a_retirer;
    Compte a_ajouter;
    for (const auto& [cle, c] : changes) {
        const std::ptrdiff_t base = c.ici - c.ajoutes + c.retires;
        const std::ptrdiff_t autre = c.disque - base;  // the other copy's change
        if (c.retires > 0) {
            const std::ptrdiff_t n = autre < 0 ? c.retires + autre : c.retires;
            if (n > 0) a_retirer[cle] = static_cast<std::size_t>(n);
        }
        if (c.ajoutes > 0) {
            const std::ptrdiff_t n = autre > 0 ? c.ajoutes - autre : c.ajoutes;
            if (n > 0) a_ajouter[cle] = static_cast<std::size_t>(n);
        }
    }
    std::vector<TTache> r;
    r.reserve(disque.size() + ajoutes.size());
    for (const TTache& t : disque) {
        if (a_retirer.empty() || !prendre(a_retirer, t)) r.push_back(t);
    }
    for (const TTache& t : ajoutes) {
        if (prendre(a_ajouter, t)) r.push_back(t);
    }
    return r;
}

std::vector<TTache> fusionner_copie(std::span<const TTache> liste, std::span<const TTache> copie) {
    Compte deja = compter(liste);
    std::vector<TTache> r(liste.begin(), liste.end());
    for (const TTache& t : copie) {
        if (!prendre(deja, t)) r.push_back(t);
    }
    return r;
}

std::size_t nouveaux_de_copie(std::span<const TTache> liste, std::span<const TTache> copie) {
    Compte deja = compter(liste);
    std::size_t n = 0;
    for (const TTache& t : copie) {
        if (!prendre(deja, t)) ++n;
    }
    return n;
}

}  // namespace qv
