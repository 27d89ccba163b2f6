#!/usr/bin/env bash
# Self-test of the sync harness, without the program: a write in A reaches
# B (timed), a list changed differently on both sides while the link is cut
# leaves a conflict copy on both sides once relinked, the same bytes
# written on both sides while cut are looked at, and no socket of either
# instance leaves 127.0.0.1. Every syncthing started here is stopped on
# exit, failure or Ctrl-C.
#
# Usage: bash tests/synchro/essai_harnais.sh   (ST_GARDER=1 keeps the folders)
set -euo pipefail

ICI="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=syncthing.sh
source "$ICI/syncthing.sh"

echecs=0
echec() {
    echo "ECHEC: $*" >&2
    echecs=$((echecs + 1))
}

st_installer
syncthing --version
debut=$SECONDS

# shellcheck disable=SC2119 # shared folders in the work folder
st_lancer
st_surveiller_reseau
echo "A: ${ST_ID[A]} pid ${ST_PID[A]} api 127.0.0.1:${ST_PORT_GUI[A]} sync 127.0.0.1:${ST_PORT_SYNC[A]}"
echo "B: ${ST_ID[B]} pid ${ST_PID[B]} api 127.0.0.1:${ST_PORT_GUI[B]} sync 127.0.0.1:${ST_PORT_SYNC[B]}"
echo "connected after $((SECONDS - debut)) s"

A="${ST_DOSSIER[A]}"
B="${ST_DOSSIER[B]}"
REF="$ST_TRAVAIL/reference"

# A write in A reaching B, timed, in the ways a file gets written: a new
# file, a rewrite in place, and a whole new copy renamed over it (as the
# program saves).
echo "== a write in A reaches B"
delais=()
ecrire_et_mesurer() { # <label> <function writing $A/x.txt>
    local ms
    "$2"
    if ms="$(st_attendre_fichier B x.txt "$A/x.txt" 15)"; then
        echo "  $1: ${ms} ms"
        delais+=("$ms")
    else
        echec "x.txt ($1) did not reach B"
    fi
}
nouveau() { printf 'premier\n' >"$A/x.txt"; }
en_place() { printf 'deuxieme, plus long\n' >"$A/x.txt"; }
renomme() { printf 'troisieme\n' >"$A/.x.tmp" && mv "$A/.x.tmp" "$A/x.txt"; }
ecrire_et_mesurer "new file" nouveau
ecrire_et_mesurer "rewritten in place" en_place
ecrire_et_mesurer "renamed over" renomme
if ((${#delais[@]})); then
    printf '  A -> B: %s ms (max %s ms)\n' "${delais[*]}" "$(printf '%s\n' "${delais[@]}" | sort -n | tail -n 1)"
fi

# Two different 80-byte records, and a fixed mtime for each side so the
# winner does not depend on who wrote first.
enregistrement() { # <text>: one 80-byte record of zeros with a text
    printf '%s' "$1" | head -c 80
    head -c $((80 - ${#1})) /dev/zero
}

echo "== the list changed differently on both sides while cut"
enregistrement "commun" >"$A/liste.dat"
st_attendre_fichier B liste.dat "$A/liste.dat" 15 >/dev/null || echec "liste.dat did not reach B"
st_attendre_synchro 30 || echec "not in sync before the cut"
t=$SECONDS
st_couper
echo "  cut in $((SECONDS - t)) s"
enregistrement "change fait sur A" >"$A/liste.dat"
enregistrement "change fait sur B, plus tard" >"$B/liste.dat"
touch -d '-20 seconds' "$A/liste.dat"
cp "$A/liste.dat" "$REF.a"
cp "$B/liste.dat" "$REF.b"
st_scanner A
st_scanner B
t=$SECONDS
st_relier
echo "  relinked in $((SECONDS - t)) s"
t=$SECONDS
st_attendre_synchro 30 || echec "not in sync after the relink"
echo "  in sync $((SECONDS - t)) s after the relink"
echo "  A: $(cd "$A" && find . -mindepth 1 -not -path './.stfolder*' -printf '%P ' | tr ' ' '\n' | sort | tr '\n' ' ')"
echo "  B: $(cd "$B" && find . -mindepth 1 -not -path './.stfolder*' -printf '%P ' | tr ' ' '\n' | sort | tr '\n' ' ')"
conflits_a="$(st_conflits A)"
conflits_b="$(st_conflits B)"
echo "  conflict copies in A: ${conflits_a:-none}"
echo "  conflict copies in B: ${conflits_b:-none}"
[ -n "$conflits_a" ] || echec "no conflict copy in A"
[ "$conflits_a" = "$conflits_b" ] || echec "the conflict copies differ between A and B"
motif='^liste\.sync-conflict-[0-9]{8}-[0-9]{6}-[A-Z2-7]{7}\.dat$'
while read -r nom; do
    [ -z "$nom" ] && continue
    [[ "$nom" =~ $motif ]] || echec "unexpected conflict name: $nom"
    suffixe="${nom%.dat}"
    suffixe="${suffixe##*-}"
    for c in A B; do
        if [ "$suffixe" = "${ST_ID[$c]:0:7}" ]; then
            echo "  its suffix $suffixe is device $c's short ID"
        fi
    done
    if cmp -s "$A/$nom" "$REF.a"; then
        echo "  $nom holds A's list (the older one)"
    elif cmp -s "$A/$nom" "$REF.b"; then
        echo "  $nom holds B's list (the newer one)"
    else
        echec "$nom holds neither list"
    fi
done <<<"$conflits_a"
cmp -s "$A/liste.dat" "$B/liste.dat" || echec "liste.dat differs between A and B"
if cmp -s "$A/liste.dat" "$REF.b"; then
    echo "  liste.dat on both sides: B's list (the newer one)"
elif cmp -s "$A/liste.dat" "$REF.a"; then
    echo "  liste.dat on both sides: A's list (the older one)"
fi

echo "== the same bytes written on both sides while cut"
rm -f "$A"/liste.sync-conflict-*
st_attendre_synchro 30 || echec "not in sync after removing the copies"
[ -z "$(st_conflits B)" ] || echec "the removed conflict copies stay in B"
st_couper
enregistrement "meme contenu des deux cotes" >"$A/liste.dat"
enregistrement "meme contenu des deux cotes" >"$B/liste.dat"
touch -d '-20 seconds' "$A/liste.dat"
st_scanner A
st_scanner B
st_relier
st_attendre_synchro 30 || echec "not in sync after the relink"
cmp -s "$A/liste.dat" "$B/liste.dat" || echec "liste.dat differs between A and B"
identiques_a="$(st_conflits A)"
identiques_b="$(st_conflits B)"
if [ -z "$identiques_a$identiques_b" ]; then
    echo "  no conflict copy for identical bytes (mtimes 20 s apart)"
else
    echo "  conflict copies for identical bytes: A: ${identiques_a//$'\n'/ } B: ${identiques_b//$'\n'/ }"
    echec "syncthing made a conflict copy of identical bytes"
fi

echo "== network"
echo "  sockets of both instances now:"
ss -Htuanp | grep -E "pid=(${ST_PID[A]}|${ST_PID[B]})," | awk '{print "    " $1, $2, $5, $6}' || true
if releves="$(st_bilan_reseau)"; then
    echo "  every socket on 127.0.0.1 in $releves samples"
else
    echec "a socket off 127.0.0.1"
fi

echo "self-test: $((SECONDS - debut)) s after install"
st_arreter
if ((echecs)); then
    echo "0 passed, 1 failed ($echecs checks)"
    exit 1
fi
echo "1 passed, 0 failed"
