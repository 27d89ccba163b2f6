// A timer with an interval in milliseconds, 0 meaning stopped, as the form
// library's timer has.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

namespace qv::ui {

class Minuterie : public QObject {
  public:
    explicit Minuterie(QObject* parent = nullptr);
    int Interval() const noexcept { return intervalle_; }
    void definir_Interval(int millisecondes);
    std::function<void()> OnTimer;

  private:
    QTimer minuteur_;
    int intervalle_ = 0;
};

}  // namespace qv::ui
