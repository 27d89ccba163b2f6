// How the regional settings are read on Windows, replaceable by tests: the
// system answers a process with the values it first read, so a change of
// settings while the program runs cannot be brought about otherwise.
#pragma once

#include <windows.h>

#include <functional>

namespace qv::plateforme {

using LectureLocale = std::function<int(LCID, LCTYPE, LPSTR, int)>;

// GetLocaleInfoA unless a test put something else.
LectureLocale& lecture_locale();

}  // namespace qv::plateforme
