// The 80-byte memo record: the same bytes in memory and in "liste.dat".
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace qv {

inline constexpr std::size_t longueur_libelle_max = 50;

struct TTache {
    std::uint8_t longueur;               // description bytes in use, 0 to 50
    char libelle[longueur_libelle_max];  // Windows-1252, no terminator
    std::uint8_t ecart1[5];              // no meaning; written back as read
    double date_creation;                // OLE Automation day number
    double date_expiration;
    std::uint8_t verifier_date;  // 0 = no; any other value = yes
    std::uint8_t ecart2[7];      // no meaning; written back as read

    // The description; a length byte above 50 reads as 50.
    std::string_view texte() const noexcept {
        return {libelle, std::min<std::size_t>(longueur, longueur_libelle_max)};
    }
    // Keeps the first 50 bytes; the bytes past the new length stay as they were.
    void stocker_libelle(std::string_view texte) noexcept {
        const std::size_t n = std::min(texte.size(), longueur_libelle_max);
        longueur = static_cast<std::uint8_t>(n);
        if (n != 0) std::memcpy(libelle, texte.data(), n);
    }
    bool verifier() const noexcept { return verifier_date != 0; }
};

static_assert(std::endian::native == std::endian::little,
              "records are stored little-endian, as in memory");
static_assert(sizeof(double) == 8 && std::numeric_limits<double>::is_iec559);
static_assert(std::is_trivially_copyable_v<TTache> && std::is_standard_layout_v<TTache>);
static_assert(sizeof(TTache) == 80);
static_assert(offsetof(TTache, longueur) == 0);
static_assert(offsetof(TTache, libelle) == 1);
static_assert(offsetof(TTache, ecart1) == 51);
static_assert(offsetof(TTache, date_creation) == 56);
static_assert(offsetof(TTache, date_expiration) == 64);
static_assert(offsetof(TTache, verifier_date) == 72);
static_assert(offsetof(TTache, ecart2) == 73);

// Growing leaves new elements as they are: the load reads straight into
// them and append zero-fills its record itself.
template <class T>
struct AllocateurSansInit : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = AllocateurSansInit<U>;
    };
    AllocateurSansInit() = default;
    template <class U>
    AllocateurSansInit(const AllocateurSansInit<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};

using VecteurTaches = std::vector<TTache, AllocateurSansInit<TTache>>;

}  // namespace qv
