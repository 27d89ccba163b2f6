// The start-up sequence, up to the message loop.
#pragma once

#include <functional>

namespace qv::ui {

// Builds and shows the windows in start-up order. `etape` is told each
// step's name as it happens (for tests).
void demarrer(const std::function<void(const char*)>& etape = {});
// Destroys the windows at the end of the program.
void terminer();

}  // namespace qv::ui
