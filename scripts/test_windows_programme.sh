#!/usr/bin/env bash
# With a Qt for Windows at hand: the window tests built for Windows and run
# under wine on Qt's offscreen platform, then the real quorvane.exe driven
# under wine on Xvfb by tests/app/test_programme_windows.cpp (a Linux
# program, with the Linux quorvane beside it for the list's round trip).
# Called by scripts/test_windows.sh once quorvane.exe is built; runs alone
# too after scripts/windows.sh.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$ROOT/scripts/qt_windows.sh"
source "$ROOT/tests/support/programme_reel.sh"
# libfaketime: the program run with its clock set past the year 3000.
PACKAGES+=(libfaketime)
install_packages

if ! qt_windows_present; then
    echo "No Qt for Windows at hand: the Windows window tests are not built; bash scripts/windows.sh builds one."
    exit 0
fi

WIN="$BUILD/windows"
ARTEFACTS="$BUILD/artifacts/windows"
GTEST="$WIN/googletest"
[ -f "$WIN/quorvane.exe" ] || bash "$ROOT/scripts/windows.sh"

# The window tests, against the same Qt as the program.
mapfile -t options < <(qt_windows_options)
cmake -S "$ROOT" -B "$WIN/fenetres" "${options[@]}" -DCMAKE_FIND_ROOT_PATH="$QT_WINDOWS;$GTEST" \
    -DCMAKE_BUILD_TYPE=Release -DQUORVANE_TESTS=ON -DQUORVANE_BENCH=OFF \
    -DQUORVANE_WERROR="$WERROR" >/dev/null
cmake --build "$WIN/fenetres" -j "$(nproc)" --target test_app
# The driver runs on Linux, beside the Linux program.
[ -f "$BUILD/CMakeCache.txt" ] ||
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_WERROR="$WERROR" >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target test_programme_windows quorvane

# One X server and one wine prefix of their own, with French short dates
# as the user's regional settings (the tests type dates that way).
export WINEPREFIX="$WIN/wineprefix-fenetres" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine puts back the defaults of the locale whenever a program starts under
# another Unix locale than the last one: every wine program here runs under
# the one the program is driven under, its server and the background
# programs wineboot starts included (a service they start later would
# otherwise set the prefix back to another locale's dates under a running
# quorvane.exe).
export LC_ALL=fr_FR.UTF-8
mkdir -p "$ARTEFACTS" "$WINEPREFIX"
arreter() {
    wineserver -k 2>/dev/null || true
    xvfb_arreter
}
trap arreter EXIT
xvfb_lancer "$ARTEFACTS/xvfb-stderr.txt"
wineserver -p
wineboot --init >/dev/null 2>&1
# A program that crashes ends, its stack in the log and its test failed,
# rather than wait for someone to close wine's crash dialog.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    >/dev/null 2>&1 || true
wine reg add 'HKCU\Control Panel\International' /v sShortDate /d dd/MM/yyyy /f >/dev/null 2>&1
wine reg add 'HKCU\Control Panel\International' /v sDate /d / /f >/dev/null 2>&1

# The first window of a fresh prefix comes late (wine's desktop process,
# its fonts, and a slow machine in CI): the program started once in an
# empty folder, up to its main window, then ended and its windows gone, so
# that the tests' bounds are the program's and not the prefix's.
titres='^(Quorvane|FRM_apropos|Information|Saisie)$'
termine() { ! kill -0 "$1" 2>/dev/null; }
rechauffe="$WIN/rechauffe"
rm -rf "$rechauffe"
mkdir -p "$rechauffe"
cp "$WIN/quorvane.exe" "$rechauffe/"
debut=$SECONDS
(cd "$rechauffe" && exec wine "$rechauffe/quorvane.exe" >"$ARTEFACTS/wine-rechauffe.txt" 2>&1) &
premier=$!
if ! attendre_fenetre_titree Quorvane 600 "$premier" >/dev/null; then
    photo_ecran "$ARTEFACTS/rechauffe.png"
    echo "quorvane.exe under wine showed no main window within 600 s of its first start" >&2
    exit 1
fi
echo "First start of quorvane.exe in this prefix: main window after $((SECONDS - debut)) s"
wine taskkill /f /im quorvane.exe >/dev/null 2>&1 || true
attendre 120 termine "$premier" || kill -KILL "$premier" 2>/dev/null || true
wait "$premier" 2>/dev/null || true
if ! attendre_sans_fenetres "$titres" 120; then
    echo "the first quorvane.exe's windows stayed after it was ended" >&2
    exit 1
fi
rm -rf "$rechauffe"

# Left out here, with the reason: not the program's fault.
ECARTS=(
    "Disposition.ChaqueLegendeFinitAvantCeQuiLaSuit: the offscreen platform of a static Qt for Windows has no font database, so text widths are meaningless there; measured on Linux and seen on the real windows under wine"
)
for e in "${ECARTS[@]}"; do echo "Left out under wine: $e"; done
filtre="*:-$(printf '%s\n' "${ECARTS[@]}" | cut -d: -f1 | paste -sd: -)"

echo "Window tests for Windows under wine (offscreen platform)"
(cd "$WIN/fenetres" && QT_QPA_PLATFORM=offscreen GTEST_FILTER="$filtre" wine tests/app/test_app.exe)

echo "quorvane.exe under wine on Xvfb $DISPLAY"
QUORVANE_EXE="$WIN/quorvane.exe" QUORVANE_ARTEFACTS="$ARTEFACTS" \
    "$BUILD/tests/app/test_programme_windows"
echo "Screenshots: $(cd "$ARTEFACTS" && ls ./*.png | tr '\n' ' ')"
