#!/usr/bin/env bash
# The portable folder on a Debian 12 without Qt: a minimal root
# (tests/portable/racine_debian12.sh, cached) where the folder's program
# runs under Xvfb, shows its main window and saves a memo. The X server
# runs outside; the program reaches it through its abstract socket.
# Needs root (chroot, mount namespace). Slow the first time: not in CI.
set -euo pipefail
ICI="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$ICI/../.." && pwd)"
BUILD="${QUORVANE_BUILD_DIR:-$ROOT/build}"
source "$ROOT/tests/support/programme_reel.sh"
ARTEFACTS="$BUILD/artifacts"
[ "$(id -u)" -eq 0 ] || { echo "run as root" >&2; exit 1; }

bash "$ROOT/scripts/portable.sh"
RACINE="$(bash "$ICI/racine_debian12.sh")"
mkdir -p "$ARTEFACTS"

# No Qt anywhere in the root.
if chroot "$RACINE" /sbin/ldconfig -p | grep -qi 'libqt'; then
    echo "FAIL: the root has Qt" >&2
    exit 1
fi

ESSAI="$(mktemp -d "$RACINE/tmp/quorvane.XXXXXX")"
DANS="/tmp/$(basename "$ESSAI")"
PROG=""
nettoyer() {
    [ -n "$PROG" ] && kill -9 "$PROG" 2>/dev/null || true
    xvfb_arreter
    rm -rf --one-file-system "$ESSAI"
}
trap nettoyer EXIT
cp -a "$BUILD/quorvane-linux-x86_64/." "$ESSAI/"

xvfb_lancer "$ARTEFACTS/portable-xvfb.txt" 1024x768x24

# Inside the root, in a mount namespace of its own: /proc for the
# program's own path, nothing else shared.
unshare --mount --propagation private sh -c '
    mount -t proc proc "$1/proc"
    exec chroot "$1" env -i DISPLAY="$2" HOME=/root TZ=UTC LANG=C.UTF-8 "$3/quorvane"
' sh "$RACINE" "$DISPLAY" "$DANS" >"$ARTEFACTS/portable-quorvane.txt" 2>&1 &
PROG=$!

maitre="$(attendre_fenetre_titree Quorvane 20)" || { echo "FAIL: no main window" >&2; exit 1; }
# The splash closes three seconds after the start.
attendre_sans_fenetres '^FRM_apropos$' 10 || true
photo_ecran "$ARTEFACTS/portable-fenetre.png"

# Ajouter, a memo without expiry check, Valider, then Enregistrer.
touches "$maitre" 60 Tab space
saisie="$(attendre_fenetre_titree Saisie 20)" || { echo "FAIL: no entry dialog" >&2; exit 1; }
xdotool windowfocus --sync "$saisie" 2>/dev/null || true
xdotool type --delay 30 'Cle USB'
xdotool key --delay 60 Tab Tab space Tab Return
sleep 0.5
touches "$maitre" 60 Tab space
sleep 1

# 80 bytes: length, description, creation today, expiry 1 January 2001
# unwatched, unused bytes zero.
aujourdhui=$(( $(date -u +%s) / 86400 + 25569 ))
attendu="$(perl -e 'print pack("C a50 x5 d< d< C x7", 7, "Cle USB", $ARGV[0], 36892, 0)' "$aujourdhui" | od -An -tx1)"
obtenu="$(od -An -tx1 "$ESSAI/liste.dat" 2>/dev/null || true)"
if [ "$obtenu" != "$attendu" ]; then
    echo "FAIL: liste.dat is not the memo saved" >&2
    echo "expected: $attendu" >&2
    echo "got:      $obtenu" >&2
    exit 1
fi
photo_ecran "$ARTEFACTS/portable-enregistre.png"

# Saved: Fichier > Quitter ends the program without a question.
xdotool mousemove --window "$maitre" 20 8 click 1
sleep 0.3
xdotool key Down Down Return
for _ in $(seq 100); do kill -0 "$PROG" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$PROG" 2>/dev/null; then
    echo "FAIL: the program did not end" >&2
    exit 1
fi
wait "$PROG" || { echo "FAIL: the program ended with status $?" >&2; exit 1; }
PROG=""
echo "PASS: the portable folder runs and saves in $RACINE (without Qt)"
echo "folder: $(du -sh "$BUILD/quorvane-linux-x86_64" | cut -f1), archive: $(du -sh "$BUILD/quorvane-linux-x86_64.tar.gz" | cut -f1)"
