// Where the user's regional date settings and the local date come from.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace qv::plateforme {

// The locale chosen for dates (LC_ALL, else LC_TIME, else LANG), without
// its encoding; "" for C, POSIX or none.
std::string locale_des_dates();

// The short date format and the date separator as the system keeps them
// (Windows): the separator as written, which may be longer than one
// character. Nothing where the system keeps none.
struct ReglagesSysteme {
    std::string format_court;
    std::string separateur;
};
std::optional<ReglagesSysteme> reglages_date_systeme();

// Has `relire` called, on this thread, whenever the system announces a
// change of settings (Windows; nowhere else). A later call replaces it, an
// empty one stops it. False when the system refused to listen.
bool suivre_changements_reglages(std::function<void()> relire);

// Today on the system's clock in local time; nothing when the system
// cannot say.
struct JourLocal {
    int annee;
    int mois;
    int jour;
};
std::optional<JourLocal> jour_local();

}  // namespace qv::plateforme
