#!/usr/bin/env bash
# Builds quorvane.exe for 64-bit Windows, with Qt and the C++ runtime linked
# in, and a zip holding it, ready to copy to a USB key:
# build/windows/quorvane.exe and build/windows/quorvane.zip. Without a Qt
# for Windows at hand, builds one first (about 70 minutes, once).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$ROOT/scripts/qt_windows.sh"
install_packages

WIN="$BUILD/windows"
if ! qt_windows_present; then
    echo "No Qt for Windows at hand: building it from Debian's qt6-base source (about 70 minutes, once)"
    qt_windows_construire
fi
mapfile -t options < <(qt_windows_options)
cmake -S "$ROOT" -B "$WIN/app" "${options[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DQUORVANE_TESTS=OFF -DQUORVANE_BENCH=ON -DQUORVANE_WERROR="$WERROR" >/dev/null
cmake --build "$WIN/app" -j "$(nproc)" --target quorvane
x86_64-w64-mingw32-strip -o "$WIN/quorvane.exe" "$WIN/app/src/app/quorvane.exe"
rm -f "$WIN/quorvane.zip"
(cd "$WIN" && cmake -E tar cf quorvane.zip --format=zip quorvane.exe)
echo "$WIN/quorvane.exe: $(stat -c %s "$WIN/quorvane.exe") bytes; $WIN/quorvane.zip"
