#!/usr/bin/env bash
# The Windows program under wine: builds quorvane.exe (scripts/windows.sh),
# the window tests for Windows on Qt's offscreen platform, and runs them
# under wine; then starts the real quorvane.exe under wine on Xvfb and drives
# it (tests/app/test_programme_windows.cpp, a Linux program, with the Linux
# quorvane beside it); then prints the .exe's size and its start time against
# a minimal Qt Widgets .exe. Needs a Qt for Windows at hand (the cache or
# ../shared/qt-windows/); without one it says so and builds nothing.
# Called by scripts/test.sh after the Linux build; runs alone too.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$ROOT/scripts/qt_windows.sh"
install_packages

origine="$(qt_windows_source)"
if [ -z "$origine" ]; then
    echo "Windows program: not built, no Qt for Windows in $QT_WINDOWS_CACHE nor $QT_WINDOWS_ARCHIVE; 'bash scripts/windows.sh' builds one from Debian's source (about 70 minutes), then this runs."
    exit 0
fi
echo "Windows program: Qt for Windows from the $origine"

WINP="$BUILD/windows-programme"
ARTEFACTS="$BUILD/artifacts/windows"
TOOLCHAIN="$ROOT/cmake/mingw-w64-x86_64.cmake"
GTEST="$BUILD/windows/googletest"

bash "$ROOT/scripts/windows.sh"

# googletest from Debian's own sources (package googletest), built once.
if [ ! -f "$GTEST/lib/cmake/GTest/GTestConfig.cmake" ]; then
    echo "Building googletest for Windows"
    cmake -S /usr/src/googletest -B "$BUILD/windows/googletest-build" \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF \
        -DCMAKE_INSTALL_PREFIX="$GTEST" >/dev/null
    cmake --build "$BUILD/windows/googletest-build" -j "$(nproc)" >/dev/null
    cmake --install "$BUILD/windows/googletest-build" >/dev/null
fi

# The window tests and the start-up baseline, in the program's build.
cmake -S "$ROOT" -B "$WINP/build" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DQUORVANE_TESTS=ON -DQUORVANE_BENCH=ON \
    -DCMAKE_PREFIX_PATH="$QT_WINDOWS" -DCMAKE_FIND_ROOT_PATH="$QT_WINDOWS;$GTEST" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >/dev/null
cmake --build "$WINP/build" -j "$(nproc)" --target test_app fenetre_minimale
# The driver runs on Linux, beside the Linux program.
[ -f "$BUILD/CMakeCache.txt" ] || cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target test_programme_windows quorvane

# One X server and one wine prefix for the whole run.
export WINEPREFIX="$WINP/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$ARTEFACTS"
exec {tube}< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    2>"$ARTEFACTS/xvfb-stderr.txt")
xvfb=$!
read -r -t 30 -u "$tube" numero
export DISPLAY=":$numero"
arreter() {
    wineserver -k 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
}
trap arreter EXIT
[ -f "$WINEPREFIX/system.reg" ] || echo "Creating the wine prefix"
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot --init >/dev/null 2>&1
# The user's regional settings: French short dates, as the tests type them.
wine reg add 'HKCU\Control Panel\International' /v sShortDate /d dd/MM/yyyy /f >/dev/null 2>&1
wine reg add 'HKCU\Control Panel\International' /v sDate /d / /f >/dev/null 2>&1

echo "Window tests for Windows under wine (offscreen platform)"
(cd "$WINP/build" && QT_QPA_PLATFORM=offscreen LC_ALL=fr_FR.UTF-8 \
    wine tests/app/test_app.exe)

echo "quorvane.exe under wine on Xvfb $DISPLAY"
QUORVANE_EXE="$WINP/quorvane/quorvane.exe" QUORVANE_ARTEFACTS="$ARTEFACTS" \
    "$BUILD/tests/app/test_programme_windows"
echo "Screenshots: $(cd "$ARTEFACTS" && ls ./*.png | tr '\n' ' ')"

# Start to main window shown under wine, against the minimal .exe; the
# median of 5 starts after one to warm wine up.
demarrage_ms() {
    local exe="$1" titre="$2" dir debut id pid
    dir="$(mktemp -d)"
    cp "$exe" "$dir/"
    debut=$(date +%s%N)
    (cd "$dir" && exec wine "./$(basename "$exe")" >/dev/null 2>&1) &
    pid=$!
    id=""
    while [ -z "$id" ] && (($(date +%s%N) - debut < 60000000000)); do
        id="$(xdotool search --onlyvisible --name "^$titre\$" 2>/dev/null | head -1 || true)"
    done
    echo $((($(date +%s%N) - debut) / 1000000))
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    rm -rf "$dir"
}
mediane() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
x86_64-w64-mingw32-strip -o "$WINP/fenetre_minimale.exe" "$WINP/build/bench/fenetre_minimale.exe"
demarrage_ms "$WINP/quorvane/quorvane.exe" Quorvane >/dev/null
programme=() minimale=()
for _ in 1 2 3 4 5; do
    programme+=("$(demarrage_ms "$WINP/quorvane/quorvane.exe" Quorvane)")
    minimale+=("$(demarrage_ms "$WINP/fenetre_minimale.exe" Minimale)")
done
p=$(mediane "${programme[@]}") m=$(mediane "${minimale[@]}")
echo "quorvane.exe: $(stat -c %s "$WINP/quorvane/quorvane.exe") bytes stripped (goal under 25 MB); minimal Qt Widgets .exe: $(stat -c %s "$WINP/fenetre_minimale.exe") bytes"
echo "Start to main window under wine: quorvane.exe ${p} ms, minimal .exe ${m} ms, ratio $(awk "BEGIN{printf \"%.2f\", $p/$m}") (goal 1.3 at most)"
