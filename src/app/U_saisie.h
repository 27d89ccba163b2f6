// The entry dialog for one memo: description, expiry check and date.
#pragma once

#include <QString>
#include <optional>
#include <utility>

#include "couche.h"
#include "ui_U_saisie.h"

namespace qv::ui {

class TFRM_saisie : public Fenetre, public Ui::TFRM_saisie {
  public:
    explicit TFRM_saisie(QWidget* parent = nullptr);

    // The date of the last successful validation; 0 until then.
    double date_saisie = 0;
    // The date the caller showed, with its text: validated with that text
    // unchanged it keeps its value instead of being read back.
    std::optional<std::pair<QString, double>> date_presentee;

    void EDT_libelleChange();
    void CKB_dateClick();
    void BT_validerClick();
};

}  // namespace qv::ui
