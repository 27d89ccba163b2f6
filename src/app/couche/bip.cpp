// The platform's beep, or what a test put in its place.
#include "bip.h"

#include <QApplication>
#include <utility>

namespace qv::ui {

namespace {
std::function<void()>& bip_installe() {
    static std::function<void()> b;
    return b;
}
}  // namespace

void bip() {
    if (bip_installe()) {
        bip_installe()();
    } else {
        QApplication::beep();
    }
}

void installer_bip(std::function<void()> b) { bip_installe() = std::move(b); }

}  // namespace qv::ui
