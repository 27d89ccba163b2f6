// Where the user's regional date settings come from.
#pragma once

#include <optional>
#include <string>

namespace qv::plateforme {

// The locale chosen for dates (LC_ALL, else LC_TIME, else LANG), without
// its encoding; "" for C, POSIX or none.
std::string locale_des_dates();

// The system's own short date pattern, where it keeps one (Windows).
std::optional<std::string> motif_date_systeme();

}  // namespace qv::plateforme
