// The entry dialog for one memo.
#pragma once

#include "couche.h"

namespace qv::ui {

class TFRM_saisie : public Fenetre {
  public:
    explicit TFRM_saisie(QWidget* parent = nullptr);
    double date_saisie = 0;
};

}  // namespace qv::ui
