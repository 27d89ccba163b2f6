#!/usr/bin/env bash
# Makes (once) a minimal Debian 12 root without Qt, for the portable folder's
# test: debootstrap's minbase plus the X client libraries every desktop has.
# The root is cached outside the build tree, it is big and slow to make.
# Prints the root's path. Needs root (debootstrap, chroot).
set -euo pipefail

CACHE="${QUORVANE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvane}"
MIROIR="${QUORVANE_MIROIR:-http://deb.debian.org/debian}"

# What a desktop always has, the same list the portable folder leaves out.
LISTE="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/bibliotheques_bureau.txt"
mapfile -t BUREAU < <(grep -v '^#' "$LISTE" | grep .)
# A root per list: a changed list makes a new one.
RACINE="$CACHE/bookworm-minbase-x11-$(printf '%s\n' "${BUREAU[@]}" | sha256sum | cut -c1-8)"

if [ ! -e "$RACINE/.complete" ]; then
    command -v debootstrap >/dev/null || {
        [ "$(id -u)" -eq 0 ] || { echo "debootstrap missing" >&2; exit 1; }
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >&2
    }
    mkdir -p "$CACHE"
    # Made aside and renamed: a half-made root is never taken for a whole one.
    travail="$(mktemp -d "$CACHE/racine.XXXXXX")"
    trap 'rm -rf --one-file-system "$travail"' EXIT
    inclus="$(IFS=,; echo "${BUREAU[*]}")"
    debootstrap --variant=minbase --include="$inclus" bookworm "$travail" "$MIROIR" >&2
    rm -rf "$travail/var/cache/apt/archives/"*.deb
    touch "$travail/.complete"
    rm -rf --one-file-system "$RACINE"
    mv "$travail" "$RACINE"
    trap - EXIT
fi
# Qt must not be there.
if ls "$RACINE"/usr/lib/x86_64-linux-gnu/libQt6* >/dev/null 2>&1; then
    echo "Qt found in $RACINE" >&2
    exit 1
fi
echo "$RACINE"
