// The start-up reminder: one line per watched memo that has expired or
// expires within two days, in table order.
#pragma once

#include <span>
#include <string>

#include "tache.h"
#include "texte_date.h"

namespace qv {

// Lines end with a carriage return alone. Windows-1252 text.
std::string construire_rappel(std::span<const TTache> taches, double aujourdhui,
                              const FormatDate& format);

}  // namespace qv
