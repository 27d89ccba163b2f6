// The user's regional date settings, as in force now.
#pragma once

#include "texte_date.h"

namespace qv::ui {

const ReglagesDate& reglages_date();
// Reads them again (at start-up, and when the system says they changed).
void relire_reglages_date();

}  // namespace qv::ui
