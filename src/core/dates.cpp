/*
 * Converts between calendar dates and day numbers by counting days from a fixed origin, and gives
 * today's number. Today's date passes through depuis_civile, unless a day held in jour_fixe
 * answers instead of the clock.
 */
#include "dates.h"

#include <chrono>
#include <cmath>
#include <stdexcept>

#include "regional.h"

namespace qv {

namespace {

using namespace std::chrono;

// Day 0, so 1 January 1900 is day 2.
constexpr sys_days origine = sys_days{year{1899} / December / 30};

std::optional<double>& jour_fixe() {
    static std::optional<double> j;
    return j;
}

}  // namespace

std::optional<double> depuis_civile(int annee, int mois, int jour) {
    if (annee < 1 || annee > 9999 || mois < 1 || mois > 12 || jour < 1 || jour > 31) {
        return std::nullopt;
    }
    const year_month_day ymd{year{annee}, month{static_cast<unsigned>(mois)},
                             day{static_cast<unsigned>(jour)}};
    // The ranges above let 30 February through; the calendar refuses it here.
    if (!ymd.ok()) return std::nullopt;
    return static_cast<double>((sys_days{ymd} - origine).count());
}

std::optional<DateCivile> vers_civile(double date) {
    if (!std::isfinite(date)) return std::nullopt;
    // The fraction is a time of day even before the origin: -1.25 is day -1, 29 December 1899,
    // where rounding down would give the 28th.
    const double entier = std::trunc(date);
    // Checked before the cast, as a larger value might not fit an int.
    if (entier < jour_min || entier > jour_max) return std::nullopt;
    const year_month_day ymd{origine + days{static_cast<int>(entier)}};
    return DateCivile{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                      static_cast<unsigned>(ymd.day())};
}

double aujourd_hui() {
    if (jour_fixe()) return *jour_fixe();
    const auto local = plateforme::jour_local();
    const auto jour = local ? depuis_civile(local->annee, local->mois, local->jour) : std::nullopt;
    // A clock set beyond the calendar, or none: no date can be made up.
    if (!jour) throw std::runtime_error("Date du jour hors du calendrier");
    return *jour;
}

void fixer_aujourd_hui(std::optional<double> jour) { jour_fixe() = jour; }

}  // namespace qv
