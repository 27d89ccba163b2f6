// The platform's beep, or what a test put in its place.
#include "bip.h"

#include <QApplication>
#include <utility>

namespace qv::ui {

namespace {
std::function<void()>& bip_remplace() {
    static std::function<void()> b;
    return b;
}
}  // namespace

void bip() {
    if (bip_remplace()) {
        bip_remplace()();
    } else {
        QApplication::beep();
    }
}

void remplacer_bip(std::function<void()> b) { bip_remplace() = std::move(b); }

}  // namespace qv::ui
