#!/usr/bin/env bash
# Cross-builds the memo book (src/core, src/platform), its tests and the
# benchmarks for 64-bit Windows with Debian's mingw-w64, and runs the tests
# under wine, without a display; then, when a Qt for Windows is at hand,
# builds quorvane.exe and starts it under wine on an Xvfb of its own.
# Called by scripts/test.sh; runs alone too.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$ROOT/scripts/qt_windows.sh"
source "$ROOT/tests/support/programme_reel.sh"
# libfaketime: the program run with its clock set past the year 3000.
PACKAGES+=(libfaketime)
install_packages

WIN="$BUILD/windows"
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
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_APP=OFF -DCMAKE_FIND_ROOT_PATH="$GTEST" \
    -DQUORVANE_WERROR="$WERROR" >/dev/null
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
trap 'wineserver -k 2>/dev/null || true; xvfb_arreter' EXIT
wineboot --init >/dev/null 2>&1
# A program that crashes ends, its stack in the log and its test failed,
# rather than wait for someone to close wine's crash dialog.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    >/dev/null 2>&1 || true

filtre="*"
if ((${#ECARTS_WINE[@]})); then
    for e in "${ECARTS_WINE[@]}"; do echo "Left out under wine: $e"; done
    filtre="*:-$(printf '%s\n' "${ECARTS_WINE[@]}" | cut -d: -f1 | paste -sd: -)"
fi
export GTEST_FILTER="$filtre"

echo "Windows tests under wine"
(cd "$WIN/quorvane" && ctest --output-on-failure --timeout 300)

# Today from the system's clock set past the year 3000, where the C
# runtime's local time stops.
echo "Today under a clock set to 15 June 9990"
QUORVANE_AUJOURDHUI=9990-06-15 a_l_heure_de '9990-06-15 12:00:00' \
    wine "$WIN/quorvane/tests/test_core.exe" --gtest_filter='Dates.AujourdHui*'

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

# The whole program, quorvane.exe, when a Qt for Windows is at hand: started
# under wine on an Xvfb of its own, in a folder of its own beside a
# "liste.dat" with one expired memo, it shows the splash, the main window
# and the reminder; a memo added with the keyboard through the entry dialog
# is saved beside it; "Générer Autorun" writes its 27 bytes there.

# Waits up to $2 seconds (60 by default) for a visible window of the
# program titled exactly $1; prints its id. The prefix's first start of a
# program with windows is here, which can be slow.
fenetre() { attendre_fenetre_titree "$1" "${2:-60}" "$programme" || true; }

taille_egale() { [ "$(stat -c %s "$1")" -eq "$2" ]; }

# A refused key or focus does not stop the script: what it left undone shows
# in the checks of the files below, with its own error.
appuyer() { touches "$1" 80 "${@:2}" || echo "xdotool key ${*:2} failed" >&2; }

essai_programme() {
    local dir="$WIN/essai-programme" art="$BUILD/artifacts"
    rm -rf "$dir"
    mkdir -p "$dir" "$art"
    cp "$WIN/quorvane.exe" "$dir/"
    # "Vieux", entered and expiring on 1 January 2001, watched: 80 bytes.
    local date='\x00\x00\x00\x00\x80\x03\xe2\x40'
    {
        printf '\x05Vieux'
        head -c 50 /dev/zero
        printf "$date$date\x01"
        head -c 7 /dev/zero
    } >"$dir/liste.dat"
    cp "$dir/liste.dat" "$dir/liste.avant"

    # The program's windows need a wine server that sees the display.
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    xvfb_lancer "$art/wine-xvfb-stderr.txt"
    (cd "$WIN" && exec wine "$dir/quorvane.exe" >"$art/wine-quorvane-sortie.txt" 2>&1) &
    local programme=$! erreurs=() maitre rappel saisie
    photo() { photo_ecran "$art/wine-$1.png"; }

    [ -n "$(fenetre FRM_apropos 300)" ] || erreurs+=("no splash")
    photo splash
    maitre=$(fenetre Quorvane)
    [ -n "$maitre" ] || erreurs+=("no main window")
    rappel=$(fenetre Information)
    [ -n "$rappel" ] || erreurs+=("no reminder")
    photo rappel
    if ((${#erreurs[@]} == 0)); then
        appuyer "$rappel" Return
        sleep 1
        # "Ajouter", then the entry dialog: description, date, "Valider".
        appuyer "$maitre" Tab space
        saisie=$(fenetre Saisie)
        if [ -z "$saisie" ]; then
            erreurs+=("no entry dialog")
        else
            xdotool windowfocus --sync "$saisie" 2>/dev/null || true
            xdotool type --delay 30 'Acheter du pain' || true
            xdotool key --delay 80 Tab || true
            xdotool type --delay 30 '01/01/2030' || true # the same day in d/M/y and M/d/y
            photo saisie
            appuyer "$saisie" Tab Tab Return
            sleep 1
            # "Enregistrer" is next after "Ajouter".
            appuyer "$maitre" Tab space
            attendre 30 taille_egale "$dir/liste.dat" 160 || erreurs+=("not saved")
            photo fenetre-principale
        fi
        # "Générer Autorun", first item of the Fichier menu.
        xdotool mousemove --window "$maitre" 20 8 click 1 || true
        sleep 0.5
        xdotool key --delay 80 Down Return || true
        attendre 30 test -s "$dir/autorun.inf" || erreurs+=("no autorun.inf")
        photo autorun
    fi
    wine taskkill /f /im quorvane.exe >/dev/null 2>&1 || true
    wait "$programme" || true
    wineserver -k 2>/dev/null || true
    xvfb_arreter
    unset DISPLAY

    # The old record as it was, then the new one: its text, its expiry date
    # (1 January 2030) watched; "autorun.inf" names the program.
    local nouveau
    nouveau=$(od -v -A n -t x1 -j 80 "$dir/liste.dat" 2>/dev/null | tr -d ' \n')
    cmp -s -n 80 "$dir/liste.avant" "$dir/liste.dat" || erreurs+=("old record changed")
    [ "${nouveau:0:32}" = 0f41636865746572206475207061696e ] || erreurs+=("new record's text: ${nouveau:0:32}")
    [ "${nouveau:128:18}" = "00000000802fe74001" ] || erreurs+=("new record's date: ${nouveau:128:18}")
    [ "$(od -v -A n -c "$dir/autorun.inf" 2>/dev/null | tr -d ' \n')" = '[autorun]\ropen=quorvane.exe' ] ||
        erreurs+=("autorun.inf: $(od -v -A n -c "$dir/autorun.inf" 2>/dev/null | tr -d '\n')")
    if ((${#erreurs[@]})); then
        printf 'quorvane.exe under wine: %s\n' "${erreurs[@]}"
        return 1
    fi
    echo "quorvane.exe under wine: splash, main window, reminder, a memo added and saved, autorun.inf"
}

if qt_windows_present; then
    bash "$ROOT/scripts/windows.sh"
    essai_programme
    bash "$ROOT/scripts/test_windows_programme.sh"
else
    echo "No Qt for Windows at hand ($QT_WINDOWS_PARTAGE, $QT_WINDOWS): quorvane.exe is not built here; bash scripts/windows.sh builds it, Qt first (about 70 minutes)."
fi
