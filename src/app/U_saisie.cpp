#include "U_saisie.h"

namespace qv::ui {

TFRM_saisie::TFRM_saisie(QWidget* parent) : Fenetre(parent) {}

}  // namespace qv::ui
