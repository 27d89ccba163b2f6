#include "rappel.h"

#include <cmath>
#include <cstring>

#include "dates.h"
#include "fichiers.h"

namespace qv {

namespace {

constexpr std::string_view expire = " a expir\xE9 depuis ";
constexpr std::string_view bientot[] = {" arrive \xE0 expiration dans 0 Jours\r",
                                        " arrive \xE0 expiration dans 1 Jours\r",
                                        " arrive \xE0 expiration dans 2 Jours\r"};

// Whole days from today, the fraction dropped towards zero; due when at
// most 2. A value that is not a number compares with nothing: not due.
inline bool due(const TTache& t, double aujourdhui, double& d) noexcept {
    if (!t.verifier()) return false;
    d = std::trunc(t.date_expiration - aujourdhui);
    return d <= 2;
}

// The end of an expired line (" a expiré depuis ", the date, the return)
// for the last days met: many memos share an expiry day, and formatting a
// date costs far more than copying its text.
class FinsExpirees {
  public:
    explicit FinsExpirees(const FormatDate& format) : format_(format) {}

    std::string_view fin(double date) {
        // The day is the key: the date's text depends on nothing else.
        int jour = jour_sans_date;
        if (std::isfinite(date)) {
            const double entier = std::trunc(date);
            if (entier >= jour_min && entier <= jour_max) jour = static_cast<int>(entier);
        }
        // Consecutive days take consecutive places: the expiry days of
        // several years are all kept at once.
        Entree& e = entrees_[static_cast<unsigned>(jour) & ((1u << bits) - 1)];
        if (e.longueur == 0 || e.jour != jour) {
            tampon_.assign(expire);
            format_.ajouter(tampon_, date);
            tampon_ += '\r';
            if (tampon_.size() > sizeof e.texte) return tampon_;  // an unusual format: not kept
            std::memcpy(e.texte, tampon_.data(), tampon_.size());
            e.longueur = static_cast<unsigned char>(tampon_.size());
            e.jour = jour;
        }
        return {e.texte, e.longueur};
    }

  private:
    static constexpr int jour_sans_date = jour_min - 1;
    static constexpr int bits = 11;
    struct Entree {
        int jour = 0;
        unsigned char longueur = 0;  // 0: empty
        char texte[43];
    };
    const FormatDate& format_;
    Entree entrees_[1 << bits];
    std::string tampon_;
};

}  // namespace

std::string construire_rappel(std::span<const TTache> taches, double aujourdhui,
                              const FormatDate& format) {
    // The text's size first, so that it is written once into room of just
    // that size, mapped at once rather than page by page, never moved.
    FinsExpirees fins(format);
    std::size_t octets = 0;
    double d = 0;
    for (const TTache& t : taches) {
        if (!due(t, aujourdhui, d)) continue;
        octets +=
            t.texte().size() + (d < 0 ? fins.fin(t.date_expiration).size() : bientot[0].size());
    }
    std::string rappel;
    if (octets == 0) return rappel;
    rappel.reserve(octets);
    if (octets >= (std::size_t{256} << 10)) plateforme::preparer_memoire(rappel.data(), octets);
    for (const TTache& t : taches) {
        if (!due(t, aujourdhui, d)) continue;
        rappel += t.texte();
        rappel += d < 0 ? fins.fin(t.date_expiration) : bientot[static_cast<int>(d)];
    }
    return rappel;
}

}  // namespace qv
