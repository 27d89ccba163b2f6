// The entry dialog for one memo: description, expiry check and date.
#pragma once

#include <QPointer>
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

    // The next showing starts at the first control in tab order.
    void oublier_focus() { dernier_focus_ = nullptr; }

  protected:
    void showEvent(QShowEvent* evenement) override;
    void hideEvent(QHideEvent* evenement) override;

  private:
    // The control that had the focus when the dialog was last hidden.
    QPointer<QWidget> dernier_focus_;
};

}  // namespace qv::ui
