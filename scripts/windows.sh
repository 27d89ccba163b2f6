#!/usr/bin/env bash
# Builds the Windows program: one quorvane.exe for 64-bit Windows, linked
# with a static Qt (made first when there is none, see qt_windows.sh), and a
# zip holding it, ready to copy to a USB key. Prints where they are.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$ROOT/scripts/qt_windows.sh"
install_packages
qt_windows construire

WINP="$BUILD/windows-programme"
DIST="$WINP/quorvane"
cmake -S "$ROOT" -B "$WINP/build" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DQUORVANE_TESTS=OFF -DQUORVANE_BENCH=OFF \
    -DCMAKE_PREFIX_PATH="$QT_WINDOWS" -DCMAKE_FIND_ROOT_PATH="$QT_WINDOWS" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >/dev/null
cmake --build "$WINP/build" -j "$(nproc)" --target quorvane

rm -rf "$DIST"
mkdir -p "$DIST"
x86_64-w64-mingw32-strip -o "$DIST/quorvane.exe" "$WINP/build/src/app/quorvane.exe"
rm -f "$WINP/quorvane.zip"
(cd "$DIST" && cmake -E tar cf "$WINP/quorvane.zip" --format=zip quorvane.exe)
echo "Windows program: $DIST/quorvane.exe ($(stat -c %s "$DIST/quorvane.exe") bytes, stripped)"
echo "Zip for a USB key: $WINP/quorvane.zip"
