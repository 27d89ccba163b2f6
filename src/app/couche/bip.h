// The platform's beep, which tests may count instead of hearing.
#pragma once

#include <functional>

namespace qv::ui {

void bip();
void installer_bip(std::function<void()> bip);

}  // namespace qv::ui
