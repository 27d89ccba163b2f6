// The About window, which is also the splash window while the program starts.
#pragma once

#include <QString>
#include <functional>

#include "couche.h"
#include "ui_U_apropos.h"

namespace qv::ui {

class TFRM_apropos : public Fenetre, public Ui::TFRM_apropos {
  public:
    explicit TFRM_apropos(QWidget* parent = nullptr);

    Minuterie* Timer1;
    // What follows the splash's end: the reminders, set at start-up.
    std::function<void()> OnFinAccueil;

    // The FileVersion of the running program file's version block, or "".
    static QString Lire_version();

    void FormCreate();
    void Timer1Timer();

  protected:
    void showEvent(QShowEvent* evenement) override;

  private:
    bool centree_ = false;
};

// The program's picture: 32 x 32, its bottom-left colour drawn transparent.
QPixmap image_programme();
// The program's icon, from the same picture at 16, 24, 32 and 48 pixels.
QIcon icone_programme();

}  // namespace qv::ui
