/*
 * Holds one set of date settings, built on first use; rereading assigns a new one in place, so
 * references already handed out see it.
 */
#include "reglages.h"

namespace qv::ui {

namespace {
ReglagesDate& courants() {
    static ReglagesDate r;
    return r;
}
}  // namespace

const ReglagesDate& reglages_date() { return courants(); }

void relire_reglages_date() { courants() = ReglagesDate(); }

}  // namespace qv::ui
