#!/usr/bin/env bash
# Prints the Windows program's figures: the size of quorvane.exe, and its
# start-up time under wine on Xvfb, up to the main window shown, against a
# minimal Qt Widgets program built the same way (median of 5 starts each).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$ROOT/scripts/qt_windows.sh"
source "$ROOT/tests/support/programme_reel.sh"
install_packages
WIN="$BUILD/windows"
bash "$ROOT/scripts/windows.sh" >/dev/null
cmake --build "$WIN/app" -j "$(nproc)" --target fenetre_minimale >/dev/null
x86_64-w64-mingw32-strip -o "$WIN/fenetre_minimale.exe" "$WIN/app/bench/fenetre_minimale.exe"

export WINEPREFIX="$WIN/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
dir="$WIN/bench-demarrage"
rm -rf "$dir"
mkdir -p "$dir"
cp "$WIN/quorvane.exe" "$WIN/fenetre_minimale.exe" "$dir/"
trap 'wineserver -k 2>/dev/null || true; xvfb_arreter' EXIT
xvfb_lancer "$dir/xvfb-stderr.txt"
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot --init >/dev/null 2>&1
# A program that crashes ends, its stack in the log and its test failed,
# rather than wait for someone to close wine's crash dialog.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    >/dev/null 2>&1 || true

# Milliseconds from the start to the window `titre` shown.
demarrage_ms() {
    local exe="$1" titre="$2" debut fin
    debut=$(date +%s%N)
    (cd "$dir" && exec wine "$dir/$exe" >/dev/null 2>&1) &
    local pid=$!
    timeout 60 xdotool search --sync --onlyvisible --name "^$titre\$" >/dev/null 2>&1
    fin=$(date +%s%N)
    wine taskkill /f /im "$exe" >/dev/null 2>&1 || true
    { wait "$pid"; } 2>/dev/null || true
    echo $(((fin - debut) / 1000000))
}

mediane() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }

q=() m=()
for i in 1 2 3 4 5; do
    m+=("$(demarrage_ms fenetre_minimale.exe Minimale)")
    q+=("$(demarrage_ms quorvane.exe Quorvane)")
done
mq=$(mediane "${q[@]}")
mm=$(mediane "${m[@]}")
echo "quorvane.exe: $(stat -c %s "$WIN/quorvane.exe") bytes stripped (minimal Qt program: $(stat -c %s "$WIN/fenetre_minimale.exe"))"
echo "start to main window under wine: quorvane.exe ${mq} ms, minimal ${mm} ms, ratio $(awk "BEGIN{printf \"%.2f\", $mq/$mm}")"
