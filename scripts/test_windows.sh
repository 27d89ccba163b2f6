#!/usr/bin/env bash
# Cross-builds the memo book (src/core, src/platform), its tests and the
# benchmarks for 64-bit Windows with Debian's mingw-w64, and runs the tests
# under wine, without a display. Called by scripts/test.sh; runs alone too.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages

WIN="$BUILD/windows"
TOOLCHAIN="$ROOT/cmake/mingw-w64-x86_64.cmake"
GTEST="$WIN/googletest"

# googletest from Debian's own sources (package googletest), built once.
if [ ! -f "$GTEST/lib/cmake/GTest/GTestConfig.cmake" ]; then
    echo "Building googletest for Windows"
    cmake -S /usr/src/googletest -B "$WIN/googletest-build" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$GTEST" >/dev/null
    cmake --build "$WIN/googletest-build" -j "$(nproc)" >/dev/null
    cmake --install "$WIN/googletest-build" >/dev/null
fi

cmake -S "$ROOT" -B "$WIN/quorvane" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_APP=OFF -DCMAKE_FIND_ROOT_PATH="$GTEST" >/dev/null
cmake --build "$WIN/quorvane" -j "$(nproc)"

# Differences of wine from Windows that are not the program's fault, as
# "Suite.Test" names with their reason; they are left out of the run below.
# None today. (Tests run as root: wine lets root write a read-only file, so
# the file layer asks for the read-only attribute itself, as Windows would
# refuse it to anybody.)
ECARTS_WINE=()

# A wine prefix of our own, made once per build directory (that takes a
# while); no display, no debug output, no Mono or Gecko installers.
export WINEPREFIX="$WIN/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
[ -f "$WINEPREFIX/system.reg" ] || echo "Creating the wine prefix"
mkdir -p "$WINEPREFIX"
# One wine server for the whole run, stopped at the end (-k acts on this
# prefix only). Wine's own background programs start here, away from the
# output ctest reads, which they would otherwise hold open after each test.
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
wineboot --init >/dev/null 2>&1

filtre="*"
if ((${#ECARTS_WINE[@]})); then
    for e in "${ECARTS_WINE[@]}"; do echo "Left out under wine: $e"; done
    filtre="*:-$(printf '%s\n' "${ECARTS_WINE[@]}" | cut -d: -f1 | paste -sd: -)"
fi
export GTEST_FILTER="$filtre"

echo "Windows tests under wine"
(cd "$WIN/quorvane" && ctest --output-on-failure --timeout 300)

# The program's own directory with accents, then deeper than MAX_PATH (260):
# a copy of the platform tests saves and loads a list beside itself there.
accents="$WIN/programme/Mémos d'été ☃"
profond="$accents"
while ((${#profond} < 300)); do profond="$profond/un sous-répertoire assez long"; done
for dir in "$accents" "$profond"; do
    mkdir -p "$dir"
    cp "$WIN/quorvane/tests/test_platform.exe" "$dir/"
    echo "Program directory of ${#dir} characters: $dir"
    GTEST_FILTER="RepertoireProgramme.*" wine "$dir/test_platform.exe"
done
