// Calendar dates as OLE Automation day numbers: days since 30 December
// 1899, the fraction being the time of day. The system stores whole days.
#pragma once

#include <optional>

namespace qv {

struct DateCivile {
    int annee;
    unsigned mois;  // 1 to 12
    unsigned jour;  // 1 to 31
    bool operator==(const DateCivile&) const = default;
};

inline constexpr int jour_min = -693593;  // 1 January of the year 1
inline constexpr int jour_max = 2958465;  // 31 December 9999

// The day number of a Gregorian date of years 1 to 9999, if it exists.
std::optional<double> depuis_civile(int annee, int mois, int jour);
// The day of a date value; nothing when not finite or outside years 1 to 9999.
std::optional<DateCivile> vers_civile(double date);

// Today as the local date at midnight; throws when the system's clock
// gives no date of years 1 to 9999.
double aujourd_hui();
// Makes aujourd_hui() answer `jour` (nothing: the real local date).
void fixer_aujourd_hui(std::optional<double> jour);

}  // namespace qv
