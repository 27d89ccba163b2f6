// Modal results: what a window shown modally, or a message dialog, answers.
#pragma once

namespace qv::ui {

inline constexpr int mrAucun = 0;
inline constexpr int mrOK = 1;
inline constexpr int mrAnnuler = 2;

}  // namespace qv::ui
