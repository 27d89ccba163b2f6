# shellcheck shell=bash
# The real programs on an X display, for the shell tests and scripts: an
# Xvfb of their own, windows found by title (and process), keys, photos,
# waits that end as soon as what they wait for holds. Sourced; works with
# and without set -e. The C++ tests have the same in programme_reel.h.

# attendre <seconds> <command>...: until the command succeeds; fails when
# the time is up.
attendre() {
    local fin=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < fin)) || return 1
        sleep 0.1
    done
}

# xvfb_lancer <journal> [screen]: Xvfb on a free display, its errors in
# <journal>, its pid in XVFB_PID; DISPLAY exported once it takes connections.
xvfb_lancer() {
    local journal="$1" ecran="${2:-1280x1024x24}" numero fin=$((SECONDS + 60))
    numero="$(mktemp)"
    Xvfb -displayfd 5 -screen 0 "$ecran" -nolisten tcp -noreset 5>"$numero" 2>"$journal" &
    XVFB_PID=$!
    until [ -s "$numero" ]; do
        if ! kill -0 "$XVFB_PID" 2>/dev/null || ((SECONDS >= fin)); then
            rm -f "$numero"
            echo "Xvfb did not start (see $journal)" >&2
            return 1
        fi
        sleep 0.05
    done
    DISPLAY=":$(tr -d '\n ' <"$numero")"
    export DISPLAY
    rm -f "$numero"
    if ! attendre 60 xdotool getdisplaygeometry >/dev/null 2>&1; then
        echo "Xvfb on $DISPLAY takes no connection" >&2
        return 1
    fi
}

# xvfb_arreter: the Xvfb of xvfb_lancer stopped and reaped.
xvfb_arreter() {
    [ -n "${XVFB_PID:-}" ] || return 0
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=""
}

# fenetres_visibles <pattern> [pid]: the visible windows whose title matches
# the extended regular expression, of process <pid> or of anybody.
fenetres_visibles() {
    if [ -n "${2:-}" ]; then
        xdotool search --all --onlyvisible --pid "$2" --name "$1" 2>/dev/null || true
    else
        xdotool search --onlyvisible --name "$1" 2>/dev/null || true
    fi
}

# fenetre_visible <title> [pid]: the first visible window titled exactly
# <title>, printed; fails when there is none.
fenetre_visible() {
    local w
    w="$(fenetres_visibles "^$1\$" "${2:-}" | head -n 1)"
    [ -n "$w" ] && echo "$w"
}

# attendre_fenetre_titree <title> <seconds> [pid]: waited for, printed.
attendre_fenetre_titree() {
    local fin=$((SECONDS + $2)) w
    while :; do
        w="$(fenetres_visibles "^$1\$" "${3:-}" | head -n 1)"
        if [ -n "$w" ]; then
            echo "$w"
            return 0
        fi
        ((SECONDS < fin)) || return 1
        sleep 0.1
    done
}

# attendre_sans_fenetres <pattern> <seconds> [pid]: until no visible window
# matches; fails when one still does.
attendre_sans_fenetres() {
    local fin=$((SECONDS + $2))
    while [ -n "$(fenetres_visibles "$1" "${3:-}")" ]; do
        ((SECONDS < fin)) || return 1
        sleep 0.1
    done
}

# touches <window> <delay ms> <key>...: the keys for <window>, which takes
# the focus first (there is no window manager).
touches() {
    local fenetre="$1" delai="$2"
    shift 2
    xdotool windowfocus --sync "$fenetre" 2>/dev/null || true
    xdotool key --delay "$delai" "$@"
}

# photo_ecran <file>: the whole screen as a PNG file.
photo_ecran() { import -window root "$1" 2>/dev/null || true; }

# a_l_heure_de <date> <command>...: the command with its clock started at
# <date> ("YYYY-MM-DD hh:mm:ss", running on from there; the monotonic clock
# left alone), libfaketime preloaded without the faketime wrapper: the
# wrapper keeps a semaphore in /dev/shm named by its pid, left behind when
# it is killed with its process group, and a later wrapper given the same
# pid refuses to start ("sem_open: File exists").
a_l_heure_de() {
    local date="$1" bibliotheque
    shift
    bibliotheque=$(dpkg -L libfaketime | grep -m1 '/libfaketime\.so\.1$')
    LD_PRELOAD="$bibliotheque${LD_PRELOAD:+:$LD_PRELOAD}" FAKETIME="@$date" \
        FAKETIME_DONT_FAKE_MONOTONIC=1 "$@"
}
