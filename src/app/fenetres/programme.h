// The program's three windows, each created once at start-up.
#pragma once

namespace qv::ui {

class TFRM_apropos;
class TFRM_maitre;
class TFRM_saisie;

extern TFRM_apropos* FRM_apropos;
extern TFRM_maitre* FRM_maitre;
extern TFRM_saisie* FRM_saisie;

}  // namespace qv::ui
