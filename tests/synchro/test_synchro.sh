#!/usr/bin/env bash
# Two real programs, each in one of two folders that two syncthing
# instances keep in sync over 127.0.0.1, as users run it on two computers.
# Both run on one Xvfb of this test's own, driven with xdotool; what each
# window shows is read through the accessibility bus (AT-SPI), as a screen
# reader reads it.
#  1. A saves a memo: it reaches B, whose window (nothing unsaved) shows
#     it; B saves one of its own without any merge message.
#  2. Cut, each side saves a memo, relinked: the conflict copy is merged
#     back and said by the side whose save was set aside (the other says
#     it too only when its syncthing had the whole copy before the merged
#     list), and both folders end with the same list.
#  3. The same with both programs closed while cut; A, started after the
#     relink, merges the copy against the last list both held, without
#     saying a deleted memo may have come back.
#  4. Cut, A deletes a memo and saves, is restarted; B adds one, deletes
#     another and saves; relinked: both folders end with the same list
#     without either deleted memo, and no conflict copy of the list or of
#     its history (liste.jnl) is left.
# Prints the time from a save to the other folder's list holding it and
# to the other window showing it. Screenshots and the programs' output in
# <build>/artifacts/synchro/. Everything started here is stopped on exit,
# failure or Ctrl-C.
#
# Usage: bash tests/synchro/test_synchro.sh [program]
#   (default $QUORVANE_BUILD_DIR/src/app/quorvane, build/ without it;
#    ST_GARDER=1 keeps the folders)
set -uo pipefail

ICI="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
RACINE="$(cd "$ICI/../.." && pwd)"
CONSTRUCTION="${QUORVANE_BUILD_DIR:-$RACINE/build}"
PROGRAMME="${1:-$CONSTRUCTION/src/app/quorvane}"
ARTEFACTS="$CONSTRUCTION/artifacts/synchro"
PYTHON=/usr/bin/python3 # the system's, with python3-gi

# shellcheck source=syncthing.sh
source "$ICI/syncthing.sh"
# shellcheck source=../support/programme_reel.sh
source "$RACINE/tests/support/programme_reel.sh"

reussis=0
echecs=0
ok() {
    echo "ok - $*"
    reussis=$((reussis + 1))
}
echec() {
    echo "ECHEC - $*"
    echecs=$((echecs + 1))
}
dire() { echo "  $*"; }

# --- Everything this test starts, stopped by PID -------------------------

TRAVAIL=""
XVFB_PID=""
BUS_PID=""
declare -A PROG_PID=()
FONDS=() # helpers in the background

# Running, a zombie not counted: what leaves the bus's tree is reaped by
# the system's first process, in its own time.
vivant() {
    local e
    e="$(ps -o stat= -p "$1" 2>/dev/null)" || return 1
    [[ "$e" != Z* ]]
}

arreter_pid() { # <pid>...: TERM, then KILL after 3 s
    local p i reste
    for p in "$@"; do kill -TERM "$p" 2>/dev/null; done
    for ((i = 0; i < 60; i++)); do
        reste=0
        for p in "$@"; do vivant "$p" && reste=1; done
        ((reste)) || break
        sleep 0.05
    done
    for p in "$@"; do vivant "$p" && kill -KILL "$p" 2>/dev/null; done
    for p in "$@"; do wait "$p" 2>/dev/null; done
    return 0
}

processus_du_bus() { # what the session bus started, by its mark
    [ -n "$TRAVAIL" ] || return 0
    grep -lzxF "QUORVANE_BUS_SYNCHRO=$TRAVAIL" /proc/[0-9]*/environ 2>/dev/null |
        sed -n 's|^/proc/\([0-9]*\)/environ$|\1|p'
}

arreter_programme() { # <side>
    local p="${PROG_PID[$1]:-}"
    [ -n "$p" ] && arreter_pid "$p"
    PROG_PID[$1]=""
}

nettoyer() {
    local - c i reste=()
    set +e
    for c in A B; do arreter_programme "$c"; done
    chronique_fin
    ((${#FONDS[@]})) && arreter_pid "${FONDS[@]}"
    FONDS=()
    # The accessibility bus and its registry were started by the session bus.
    # They end with the session bus; any still there after 3 s is stopped.
    if [ -n "$BUS_PID" ]; then
        arreter_pid "$BUS_PID"
        for ((i = 0; i < 30; i++)); do
            [ -z "$(processus_du_bus)" ] && break
            sleep 0.1
        done
        mapfile -t reste < <(processus_du_bus)
        ((${#reste[@]})) && arreter_pid "${reste[@]}"
    fi
    BUS_PID=""
    [ -n "$XVFB_PID" ] && arreter_pid "$XVFB_PID"
    XVFB_PID=""
    if [ -n "$TRAVAIL" ] && [ -d "$TRAVAIL" ]; then
        if [ "${ST_GARDER:-0}" = 1 ]; then
            echo "folders kept: $TRAVAIL" >&2
        else
            rm -rf "$TRAVAIL"
        fi
    fi
}
# Set before st_lancer, which runs its own stop first, then this one.
trap nettoyer EXIT

# --- Display, session bus, programs --------------------------------------

lancer_xvfb() { xvfb_lancer "$ARTEFACTS/xvfb-stderr.txt"; }

# A session bus of its own, where the accessibility bus starts on demand.
lancer_bus() {
    local f="$TRAVAIL/bus" i
    : >"$f"
    mkdir -p "$TRAVAIL/runtime" && chmod 700 "$TRAVAIL/runtime"
    export XDG_RUNTIME_DIR="$TRAVAIL/runtime"
    # The mark tells apart what the bus starts: at-spi-bus-launcher and
    # at-spi2-registryd leave its process tree.
    QUORVANE_BUS_SYNCHRO="$TRAVAIL" dbus-daemon --session --nofork --print-address=5 \
        5>"$f" 2>"$ARTEFACTS/bus-stderr.txt" &
    BUS_PID=$!
    for ((i = 0; i < 100; i++)); do
        [ -s "$f" ] && break
        sleep 0.05
    done
    [ -s "$f" ] || {
        echo "dbus-daemon did not start" >&2
        return 1
    }
    DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$f")"
    export DBUS_SESSION_BUS_ADDRESS
}

# What a screen reader reads of one program (by PID): "memo|<row>" for
# each row of the memo list, "alerte|<text>" for each message shown.
# "ligne <pid> <memo>": the screen point of that memo's row.
# "attendre <pid> <t0> <seconds> <memo>...": waits until the list shows
# every memo, prints the milliseconds since t0 (epoch seconds).
ecrire_lecteur() {
    cat >"$TRAVAIL/lecteur.py" <<'EOF'
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def appli(pid):
    bureau = Atspi.get_desktop(0)
    for i in range(bureau.get_child_count()):
        a = bureau.get_child_at_index(i)
        try:
            if a is not None and a.get_process_id() == pid:
                return a
        except Exception:
            pass
    return None


def trouver(objet, role, sortie, profondeur=0):
    if profondeur > 40:
        return
    try:
        n = objet.get_child_count()
    except Exception:
        return
    for i in range(n):
        e = objet.get_child_at_index(i)
        if e is None:
            continue
        try:
            r = e.get_role()
        except Exception:
            continue
        if r == role:
            sortie.append(e)
        else:
            trouver(e, role, sortie, profondeur + 1)


def noms(objet):
    try:
        return [objet.get_child_at_index(i).get_name() for i in range(objet.get_child_count())]
    except Exception:
        return []


def textes(objet, sortie):
    try:
        if objet.get_role() == Atspi.Role.LABEL and objet.get_name():
            sortie.append(objet.get_name().replace("\n", " "))
        for i in range(objet.get_child_count()):
            textes(objet.get_child_at_index(i), sortie)
    except Exception:
        pass


def listes_de(pid):
    # The program's lists, its tree read afresh; None once it is gone.
    a = appli(pid)
    if a is None:
        return None
    try:
        a.clear_cache()
    except Exception:
        pass
    listes = []
    trouver(a, Atspi.Role.LIST, listes)
    return a, listes


def etat(pid):
    lu = listes_de(pid)
    if lu is None:
        return None
    a, listes = lu
    memos = []
    for liste in listes:
        memos += noms(liste)
    alertes = []
    trouver(a, Atspi.Role.ALERT, alertes)
    dits = []
    for alerte in alertes:
        t = []
        textes(alerte, t)
        dits.append(" ".join(t))
    return memos, dits


def ligne(pid, nom):
    lu = listes_de(pid)
    if lu is None:
        return None
    for liste in lu[1]:
        try:
            for i in range(liste.get_child_count()):
                e = liste.get_child_at_index(i)
                if e is not None and e.get_name() == nom:
                    r = e.get_extents(Atspi.CoordType.SCREEN)
                    return r.x + r.width // 2, r.y + r.height // 2
        except Exception:
            pass
    return None


mode, pid = sys.argv[1], int(sys.argv[2])
if mode == "ligne":
    p = ligne(pid, sys.argv[3])
    if p is None:
        sys.exit(1)
    print(p[0], p[1])
    sys.exit(0)
if mode == "etat":
    e = etat(pid)
    if e is None:
        sys.exit(1)
    for m in e[0]:
        print(f"memo|{m}")
    for d in e[1]:
        print(f"alerte|{d}")
    sys.exit(0)

t0, delai, voulus = float(sys.argv[3]), float(sys.argv[4]), sys.argv[5:]
fin = time.monotonic() + delai
while True:
    e = etat(pid)
    if e is not None and all(v in e[0] for v in voulus):
        print(int((time.time() - t0) * 1000))
        sys.exit(0)
    if time.monotonic() >= fin:
        break
    time.sleep(0.05)
print(f"the window shows: {e[0] if e else 'nothing'}", file=sys.stderr)
sys.exit(1)
EOF
}

lecteur() { "$PYTHON" "$TRAVAIL/lecteur.py" "$@"; }

maintenant() { echo "${EPOCHREALTIME/[.,]/}"; } # microseconds
depuis_ms() { echo $((($(maintenant) - $1) / 1000)); }
t0_secondes() { awk -v u="$1" 'BEGIN { printf "%.6f", u / 1000000 }'; }

photo() { photo_ecran "$ARTEFACTS/$1.png"; }

# The visible top-level window of <side>'s program titled exactly <title>;
# a side without a program has none.
fenetre() { # <side> <title>
    local p="${PROG_PID[$1]:-}"
    [ -n "$p" ] || return 1
    fenetre_visible "$2" "$p"
}

attendre_fenetre() { # <side> <title> [seconds]: prints its id
    local p="${PROG_PID[$1]:-}"
    [ -n "$p" ] || return 1
    attendre_fenetre_titree "$2" "${3:-20}" "$p"
}

attendre_sans_fenetre() { # <side> <title> [seconds]
    local p="${PROG_PID[$1]:-}"
    [ -n "$p" ] || return 0
    attendre_sans_fenetres "^$2\$" "${3:-20}" "$p"
}

declare -A MAITRE=()
declare -A POSITION_X=([A]=10 [B]=640)

# Starts <side>'s program from its folder, waits for the main window, puts
# it on its half of the screen, activates it (it loads the list then) and
# waits for the splash to end.
demarrer() { # <side>
    local c="$1" w
    env -u QT_QPA_PLATFORM LC_ALL=fr_FR.UTF-8 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
        "${ST_DOSSIER[$c]}/quorvane" </dev/null \
        >>"$ARTEFACTS/quorvane-${c,,}-stderr.txt" 2>&1 &
    PROG_PID[$c]=$!
    if ! w="$(attendre_fenetre "$c" Quorvane 20)"; then
        echo "the main window of $c did not show" >&2
        return 1
    fi
    MAITRE[$c]="$w"
    xdotool windowmove "$w" "${POSITION_X[$c]}" 40
    xdotool windowfocus --sync "$w" 2>/dev/null
    if ! attendre_sans_fenetre "$c" FRM_apropos 15; then
        echo "the splash of $c did not end" >&2
        return 1
    fi
    sleep 0.3
}

# Nothing else shown by the program: a message would be a fault here.
sans_message() { # <side>: fails naming what is shown
    local w
    w="$(fenetre "$1" Information)"
    [ -z "$w" ] && return 0
    echo "message on $1: $(lecteur etat "${PROG_PID[$1]}" | grep '^alerte|' | cut -d'|' -f2-)"
    return 1
}

# The main window's buttons, in its coordinates (below the menu bar).
Y_BOUTONS=40
X_AJOUTER=56
X_ENREGISTRER=368

cliquer() { # <window> <x> <y>
    xdotool windowfocus --sync "$1" 2>/dev/null
    xdotool mousemove --window "$1" "$2" "$3" click 1
}

# Ajouter, the description and a far expiry date typed, Valider.
ajouter() { # <side> <description>
    local c="$1" s
    cliquer "${MAITRE[$c]}" "$X_AJOUTER" "$Y_BOUTONS"
    if ! s="$(attendre_fenetre "$c" Saisie 10)"; then
        echo "the entry dialog of $c did not open" >&2
        return 1
    fi
    xdotool windowfocus --sync "$s" 2>/dev/null
    xdotool type --delay 20 "$2"
    xdotool key --delay 50 Tab
    xdotool type --delay 20 "25/12/2030"
    sleep 0.2
    xdotool windowfocus --sync "$s" 2>/dev/null
    xdotool key --delay 50 Tab Tab Return
    if ! attendre_sans_fenetre "$c" Saisie 10; then
        echo "the entry dialog of $c did not close" >&2
        photo "saisie-restee-${c,,}"
        return 1
    fi
}

# Clicks the memo's row (found as a screen reader finds it), then
# Supprimer; the window must stop showing it.
X_SUPPRIMER=264
supprimer() { # <side> <description>
    local c="$1" point i
    if ! point="$(lecteur ligne "${PROG_PID[$c]}" "$2")"; then
        echo "$c's window shows no row $2" >&2
        return 1
    fi
    xdotool windowfocus --sync "${MAITRE[$c]}" 2>/dev/null
    # shellcheck disable=SC2086 # "x y"
    xdotool mousemove $point click 1
    sleep 0.3
    cliquer "${MAITRE[$c]}" "$X_SUPPRIMER" "$Y_BOUTONS"
    for ((i = 0; i < 50; i++)); do
        lecteur etat "${PROG_PID[$c]}" | grep -qxF -- "memo|$2" || return 0
        sleep 0.1
    done
    echo "$c's window still shows $2 after Supprimer" >&2
    photo "supprime-reste-${c,,}"
    return 1
}

# Clicks Enregistrer; T_ENREGISTRE is when.
enregistrer() { # <side>
    T_ENREGISTRE="$(maintenant)"
    cliquer "${MAITRE[$1]}" "$X_ENREGISTRER" "$Y_BOUTONS"
}

# Fichier > Quitter; the program must end by itself.
quitter() { # <side>
    local c="$1" p="${PROG_PID[$1]}" i
    cliquer "${MAITRE[$c]}" 20 8
    sleep 0.3
    xdotool key --delay 50 Down Down Return
    for ((i = 0; i < 100; i++)); do
        kill -0 "$p" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$p" 2>/dev/null; then
        echo "$c did not quit" >&2
        arreter_programme "$c"
        return 1
    fi
    wait "$p" 2>/dev/null
    PROG_PID[$c]=""
}

# The descriptions of a list's records (80 bytes each, length byte first).
memos() { # <file>
    "$PYTHON" - "$1" <<'EOF'
import sys
d = open(sys.argv[1], "rb").read()
for i in range(0, len(d) - len(d) % 80, 80):
    n = min(d[i], 50)
    print(d[i + 1:i + 1 + n].decode("cp1252"))
if len(d) % 80:
    print(f"<{len(d) % 80} bytes left over>")
EOF
}

# Waits until <side>'s liste.dat holds every memo (0 s: looks once);
# prints ms since <t0>.
attendre_liste() { # <side> <t0 µs> <seconds> <memo>...
    local c="$1" t0="$2" fin=$((SECONDS + $3)) f m tous
    shift 3
    f="${ST_DOSSIER[$c]}/liste.dat"
    while :; do
        tous=1
        for m in "$@"; do grep -qaF -- "$m" "$f" 2>/dev/null || tous=0; done
        ((tous)) && depuis_ms "$t0" && return 0
        ((SECONDS < fin)) || return 1
        sleep 0.02
    done
}

# Waits until <side>'s window shows every memo (0 s: looks once); prints
# ms since <t0>.
attendre_vue() { # <side> <t0 µs> <seconds> <memo>...
    local c="$1" t0="$2" d="$3"
    shift 3
    lecteur attendre "${PROG_PID[$c]}" "$(t0_secondes "$t0")" "$d" "$@"
}

dossier_en_clair() { # <side>: its files, for the report
    (cd "${ST_DOSSIER[$1]}" && find . -mindepth 1 -not -path './.stfolder*' \
        -not -name quorvane -printf '%P ' | tr ' ' '\n' | sort | tr '\n' ' ')
}

# Both folders hold the same list with every memo in <memo>..., and the
# same history (liste.jnl) when either has one, nothing else (no conflict
# copy of either file, no leftover of a save); said as checks.
verifier_fin() { # <label> <memo>...
    local etiquette="$1" c m manque=() autres tenus temporaires
    shift
    if cmp -s "${ST_DOSSIER[A]}/liste.dat" "${ST_DOSSIER[B]}/liste.dat"; then
        ok "$etiquette: liste.dat identical in both folders"
    else
        echec "$etiquette: liste.dat differs: A [$(memos "${ST_DOSSIER[A]}/liste.dat" | paste -sd,)] B [$(memos "${ST_DOSSIER[B]}/liste.dat" | paste -sd,)]"
    fi
    if [ -e "${ST_DOSSIER[A]}/liste.jnl" ] || [ -e "${ST_DOSSIER[B]}/liste.jnl" ]; then
        if cmp -s "${ST_DOSSIER[A]}/liste.jnl" "${ST_DOSSIER[B]}/liste.jnl"; then
            ok "$etiquette: liste.jnl identical in both folders ($(stat -c %s "${ST_DOSSIER[A]}/liste.jnl") bytes)"
        else
            echec "$etiquette: liste.jnl differs: A $(stat -c %s "${ST_DOSSIER[A]}/liste.jnl" 2>/dev/null || echo none), B $(stat -c %s "${ST_DOSSIER[B]}/liste.jnl" 2>/dev/null || echo none) bytes"
        fi
    fi
    for c in A B; do
        manque=()
        tenus="$(memos "${ST_DOSSIER[$c]}/liste.dat")"
        for m in "$@"; do
            grep -qxF -- "$m" <<<"$tenus" || manque+=("$m")
        done
        if ((${#manque[@]})); then
            echec "$etiquette: $c's list lacks ${manque[*]} (holds: ${tenus//$'\n'/,})"
        else
            ok "$etiquette: $c's list holds $* (${tenus//$'\n'/,})"
        fi
        # Syncthing's own partial downloads are no file of the folder's
        # (never synced, removed by syncthing itself): said, not counted.
        autres="$(cd "${ST_DOSSIER[$c]}" && find . -mindepth 1 -not -path './.stfolder*' \
            -not -name quorvane -not -name liste.dat -not -name liste.jnl -not -name '.syncthing.*.tmp' \
            -not -name '~syncthing~*.tmp' -printf '%P\n')"
        temporaires="$(cd "${ST_DOSSIER[$c]}" && find . -mindepth 1 \
            \( -name '.syncthing.*.tmp' -o -name '~syncthing~*.tmp' \) -printf '%P\n')"
        [ -n "$temporaires" ] && dire "syncthing's partial download left in $c: ${temporaires//$'\n'/ }"
        if [ -n "$autres" ]; then
            echec "$etiquette: left in $c: ${autres//$'\n'/ }"
        else
            ok "$etiquette: nothing but the program, liste.dat and its history in $c"
        fi
    done
}

# Dismisses every message the programs show, for <seconds>, until
# <condition> holds; each message's text goes to MESSAGES_<side>.
declare -A MESSAGES=()

# A timeline of both folders (looked at every 30 ms from <t0>) in <file>:
# "<ms> <side>: <files>" when the files change, "<ms> <side> liste:
# <memos>" when liste.dat does, "<ms> <side> copie <name>: <memos>" for
# each conflict copy. Stopped by chronique_fin.
CHRONIQUE_PID=""
chronique() { # <t0 µs> <file>
    local t0="$1" sortie="$2"
    (
        declare -A noms=() signe=() copies=()
        trap 'exit 0' TERM
        while :; do
            for c in A B; do
                l="$(cd "${ST_DOSSIER[$c]}" && find . -mindepth 1 -not -path './.stfolder*' \
                    -not -name quorvane -printf '%P %s %T@ %i\n' | sort)"
                n="$(cut -d' ' -f1 <<<"$l" | paste -sd' ')"
                if [ "$n" != "${noms[$c]:-}" ]; then
                    noms[$c]="$n"
                    echo "$(depuis_ms "$t0") $c: $n" >>"$sortie"
                fi
                # Each conflict copy's memos, read as soon as it shows.
                while read -r f; do
                    [ -z "$f" ] || [ -n "${copies[$c/$f]:-}" ] && continue
                    copies[$c/$f]=1
                    echo "$(depuis_ms "$t0") $c copie $f: $(memos "${ST_DOSSIER[$c]}/$f" 2>/dev/null | paste -sd,)" >>"$sortie"
                done < <(grep -oE '^liste\.sync-conflict-[^ ]*\.dat' <<<"$l")
                g="$(grep '^liste\.dat ' <<<"$l")"
                if [ "$g" != "${signe[$c]:-}" ]; then
                    signe[$c]="$g"
                    echo "$(depuis_ms "$t0") $c liste: $(memos "${ST_DOSSIER[$c]}/liste.dat" 2>/dev/null | paste -sd,)" >>"$sortie"
                fi
            done
            sleep 0.03
        done
    ) &
    CHRONIQUE_PID=$!
}
# The first time <side>'s liste.dat held every memo in the timeline.
chronique_tient() { # <file> <side> <memo>...
    local f="$1" c="$2" ms reste m
    shift 2
    while read -r ms reste; do
        [[ "$reste" == "$c liste: "* ]] || continue
        reste=",${reste#"$c liste: "},"
        for m in "$@"; do [[ "$reste" == *",$m,"* ]] || continue 2; done
        echo "$ms"
        return 0
    done <"$f"
    return 1
}
chronique_fin() {
    [ -n "$CHRONIQUE_PID" ] && arreter_pid "$CHRONIQUE_PID"
    CHRONIQUE_PID=""
}
congedier_messages() { # <side>
    local c="$1" w texte
    w="$(fenetre "$c" Information)"
    [ -n "$w" ] || return 0
    sleep 0.3 # drawn and announced
    texte="$(lecteur etat "${PROG_PID[$c]}" | grep '^alerte|' | cut -d'|' -f2- | paste -sd' ')"
    [ -n "$texte" ] || texte="(unread)"
    MESSAGES[$c]+="$texte"$'\n'
    dire "$c shows: $texte"
    photo "message-${ETAPE}-${c,,}"
    xdotool windowfocus --sync "$w" 2>/dev/null
    xdotool key Return
    attendre_sans_fenetre "$c" Information 5 || dire "$c's message did not close"
}

# Both sides scanned, then linked again; T_RELIE is when. The row fails when
# the link does not come back.
relier() { # <row>
    st_scanner A
    st_scanner B
    T_RELIE="$(maintenant)"
    st_relier || {
        echec "$1: the link did not come back"
        return 1
    }
}

# Dismisses both sides' messages until both folders hold the same list and
# no conflict copy, and the processes named have ended, for 3 s running (a
# late copy or message would show by then); at most <seconds>.
attendre_accord() { # <seconds> [<pid>...]
    local fin=$((SECONDS + $1)) stable=0 c
    shift
    while ((SECONDS < fin)); do
        for c in A B; do congedier_messages "$c"; done
        if { (($# == 0)) || ! kill -0 "$@" 2>/dev/null; } &&
            cmp -s "${ST_DOSSIER[A]}/liste.dat" "${ST_DOSSIER[B]}/liste.dat" &&
            [ -z "$(st_conflits A)$(st_conflits B)" ]; then
            ((++stable >= 10)) && break
        else
            stable=0
        fi
        sleep 0.3
    done
}

# --- The rows -------------------------------------------------------------

ligne_1() {
    ETAPE=1
    echo "== 1. a memo saved on A shows on B; B saves one of its own"
    local ms
    ajouter A "Memo A1" || return 1
    enregistrer A
    local t="$T_ENREGISTRE"
    # B's window watched from the save on.
    attendre_vue B "$t" 12 "Memo A1" >"$TRAVAIL/vue-b" 2>&1 &
    local vue=$!
    FONDS+=("$vue")
    if ms="$(attendre_liste B "$t" 15 "Memo A1")"; then
        dire "A saved -> B's liste.dat holds it: ${ms} ms"
        ok "1: A's memo reached B's folder"
    else
        echec "1: A's memo did not reach B's folder in 15 s ($(dossier_en_clair B))"
        return 1
    fi
    if wait "$vue" && ms="$(cat "$TRAVAIL/vue-b")"; then
        dire "A saved -> B's window shows it: ${ms} ms"
        ok "1: B's window shows A's memo, with nothing said"
    else
        echec "1: B's window does not show A's memo 12 s after A's save ($(cat "$TRAVAIL/vue-b"))"
    fi
    photo 1-b-suit-a
    local message
    message="$(sans_message B)" || echec "1: $message"
    ajouter B "Memo B1" || return 1
    enregistrer B
    t="$T_ENREGISTRE"
    # A's folder watched from the save on, while B is looked at.
    attendre_liste A "$t" 15 "Memo A1" "Memo B1" >"$TRAVAIL/liste-a" &
    local attente=$!
    attendre_vue A "$t" 12 "Memo A1" "Memo B1" >"$TRAVAIL/vue-a" 2>&1 &
    vue=$!
    FONDS+=("$attente" "$vue")
    sleep 1.5
    photo 1-b-enregistre
    if message="$(sans_message B)"; then
        ok "1: B's save merged nothing (no message)"
    else
        echec "1: B's save after following A: $message"
        congedier_messages B
    fi
    if wait "$attente" && ms="$(cat "$TRAVAIL/liste-a")"; then
        dire "B saved -> A's liste.dat holds it: ${ms} ms"
    else
        echec "1: B's memo did not reach A's folder in 15 s"
    fi
    if wait "$vue" && ms="$(cat "$TRAVAIL/vue-a")"; then
        dire "B saved -> A's window shows it: ${ms} ms"
        ok "1: A's window shows B's memo"
    else
        echec "1: A's window does not show B's memo 12 s after B's save ($(cat "$TRAVAIL/vue-a"))"
    fi
    st_attendre_synchro 30 || echec "1: not in sync"
    verifier_fin 1 "Memo A1" "Memo B1"
}

# Both sides saved while cut: waits until the lists agree, dismissing the
# messages meanwhile; prints when each folder and each window had them all.
ligne_2() {
    ETAPE=2
    echo "== 2. cut, each side saves a memo, relinked"
    local tous=("Memo A1" "Memo B1" "Memo A2" "Memo B2") c ms
    st_couper || {
        echec "2: the link could not be cut"
        return 1
    }
    ajouter A "Memo A2" || return 1
    enregistrer A
    sleep 1.2 # B's save is the newer one
    ajouter B "Memo B2" || return 1
    enregistrer B
    sleep 1
    photo 2-coupe
    for c in A B; do
        message="$(sans_message "$c")" || echec "2: while cut, $message"
    done
    relier 2 || return 1
    local t="$T_RELIE"
    dire "relinked in $(depuis_ms "$t") ms"
    : >"$ARTEFACTS/2-dossiers.txt"
    chronique "$t" "$ARTEFACTS/2-dossiers.txt"
    MESSAGES=([A]="" [B]="")
    # Each window watched from the relink on, beside the messages dismissed.
    local vues=() vue_pid=()
    for c in A B; do
        vues+=("$TRAVAIL/vue-$c")
        attendre_vue "$c" "$t" 40 "${tous[@]}" >"$TRAVAIL/vue-$c" 2>&1 &
        vue_pid+=($!)
        FONDS+=($!)
    done
    attendre_accord 40 "${vue_pid[@]}"
    arreter_pid "${vue_pid[@]}"
    for c in A B; do
        dire "relinked -> $c's liste.dat holds all four: $(chronique_tient "$ARTEFACTS/2-dossiers.txt" "$c" "${tous[@]}" || echo never) ms; $c's window shows them: $(head -c 300 "$TRAVAIL/vue-$c") ms"
    done
    photo 2-apres
    st_attendre_synchro 30 || echec "2: not in sync after the relink"
    for c in A B; do congedier_messages "$c"; done
    chronique_fin
    dire "both folders after the relink (ms: files):"
    sed 's/^/    /' "$ARTEFACTS/2-dossiers.txt"
    # The side whose save was set aside holds the copy at once and says so.
    # The other one says so too only when its syncthing had pulled the
    # whole copy before the merged list came: else it follows the list.
    # syncthing renames the set-aside list beside its winner where it
    # lost: the copy shows there first.
    local ligne copie perdant=""
    ligne="$(grep -E '^[0-9]+ [AB]: (.* )?liste\.sync-conflict-[0-9]{8}-[0-9]{6}-[A-Z2-7]{7}\.dat( |$)' \
        "$ARTEFACTS/2-dossiers.txt" | head -n 1)"
    copie="$(grep -oE '(^| )liste\.sync-conflict-[0-9]{8}-[0-9]{6}-[A-Z2-7]{7}\.dat( |$)' <<<"$ligne" |
        head -n 1 | tr -d ' ')"
    [ -n "$copie" ] && perdant="$(cut -d' ' -f2 <<<"$ligne" | tr -d :)"
    if [ -z "$perdant" ]; then
        echec "2: no conflict copy from either side seen after the relink"
    else
        dire "the conflict copy $copie showed first in $perdant: $perdant's save was set aside"
        if grep -q "ordinateur a été repris" <<<"${MESSAGES[$perdant]}"; then
            ok "2: $perdant, whose save was set aside, said a memo came back"
        else
            echec "2: $perdant, whose save was set aside, did not say a memo came back (said: ${MESSAGES[$perdant]:-nothing})"
        fi
        grep -q "a pu revenir" <<<"${MESSAGES[$perdant]}" &&
            dire "$perdant also said a deleted memo may have come back"
        c="$(st_autre "$perdant")"
        if grep -q "ordinateur a été repris" <<<"${MESSAGES[$c]}"; then
            dire "$c said it too"
        elif [ -n "${MESSAGES[$c]}" ]; then
            echec "2: $c said: ${MESSAGES[$c]}"
        elif grep -qE "^[0-9]+ $c: (.* )?$copie( |\$)" "$ARTEFACTS/2-dossiers.txt"; then
            dire "$c said nothing: it had the whole copy, but the merged list came with it"
        else
            dire "$c said nothing: the copy was merged and deleted on $perdant before $c had it whole"
        fi
    fi
    for c in A B; do
        if grep -qx '[0-9]*' "$TRAVAIL/vue-$c"; then
            ok "2: $c's window shows all four"
        else
            echec "2: $c's window does not show all four memos"
        fi
    done
    verifier_fin 2 "${tous[@]}"
}

ligne_3() {
    ETAPE=3
    echo "== 3. both programs closed while cut; A, started after the relink, merges"
    local tous=("Memo A1" "Memo B1" "Memo A2" "Memo B2" "Memo A3" "Memo B3") c ms t
    for c in A B; do quitter "$c" || echec "3: $c did not quit by Fichier > Quitter"; done
    st_couper || {
        echec "3: the link could not be cut"
        return 1
    }
    for c in A B; do
        demarrer "$c" || {
            echec "3: $c did not start"
            return 1
        }
        message="$(sans_message "$c")" || echec "3: at $c's start, $message"
        ajouter "$c" "Memo ${c}3" || return 1
        enregistrer "$c"
        sleep 0.7
        quitter "$c" || echec "3: $c did not quit by Fichier > Quitter"
        sleep 0.5 # B's save is the newer one
    done
    relier 3 || return 1
    t="$T_RELIE"
    st_attendre_synchro 30 || echec "3: not in sync after the relink"
    dire "relinked and in sync in $(depuis_ms "$t") ms"
    for c in A B; do dire "$c: $(dossier_en_clair "$c")"; done
    if [ -n "$(st_conflits A)" ]; then
        ok "3: the relink left a conflict copy"
    else
        echec "3: the relink left no conflict copy"
    fi
    t="$(maintenant)"
    : >"$ARTEFACTS/3-dossiers.txt"
    chronique "$t" "$ARTEFACTS/3-dossiers.txt"
    demarrer A || {
        echec "3: A did not start after the relink"
        return 1
    }
    MESSAGES=([A]="" [B]="")
    local w
    if w="$(attendre_fenetre A Information 10)"; then
        photo 3-a-reprend
        congedier_messages A
    fi
    if grep -q "ordinateur a été repris" <<<"${MESSAGES[A]}"; then
        ok "3: A said a memo came back from a conflict copy"
    else
        echec "3: A did not say a memo came back (said: ${MESSAGES[A]:-nothing})"
    fi
    # Both histories' copies were there whole before A started: the copy
    # was merged against the last list both held, no union.
    if grep -q "a pu revenir" <<<"${MESSAGES[A]}"; then
        echec "3: A said a deleted memo may have come back, though the history knew both lists"
    else
        ok "3: A did not say a deleted memo may have come back"
    fi
    if ms="$(attendre_vue A "$t" 10 "${tous[@]}")"; then
        ok "3: A's window shows all six"
    else
        echec "3: A's window does not show all six memos"
    fi
    attendre_liste B "$t" 20 "${tous[@]}" >/dev/null
    st_attendre_synchro 30 || echec "3: not in sync after A's merge"
    chronique_fin
    dire "A started at 0 ms; A's liste.dat holds all six at $(chronique_tient "$ARTEFACTS/3-dossiers.txt" A "${tous[@]}" || echo never) ms, B's at $(chronique_tient "$ARTEFACTS/3-dossiers.txt" B "${tous[@]}" || echo never) ms; both folders (ms: files):"
    sed 's/^/    /' "$ARTEFACTS/3-dossiers.txt"
    verifier_fin 3 "${tous[@]}"
    quitter A || echec "3: A did not quit by Fichier > Quitter"
}

# No memo in <memo>... in either folder's list nor window: a deleted memo
# that came back is named, with the side.
verifier_absents() { # <label> <memo>...
    local etiquette="$1" c m revenus tenus vus
    shift
    for c in A B; do
        revenus=()
        tenus="$(memos "${ST_DOSSIER[$c]}/liste.dat")"
        vus=""
        [ -n "${PROG_PID[$c]:-}" ] && vus="$(lecteur etat "${PROG_PID[$c]}" | sed -n 's/^memo|//p')"
        for m in "$@"; do
            grep -qxF -- "$m" <<<"$tenus" && revenus+=("$m (list)")
            grep -qxF -- "$m" <<<"$vus" && revenus+=("$m (window)")
        done
        if ((${#revenus[@]})); then
            echec "$etiquette: deleted memo came back in $c: ${revenus[*]}"
        else
            ok "$etiquette: $c holds none of the deleted $*"
        fi
    done
}

# The deletions of both sides while cut, one side restarted before the
# relink: the merge of the conflict copies must keep them deleted.
ligne_4() {
    ETAPE=4
    echo "== 4. cut, A deletes a memo, B adds one and deletes another, A restarted, relinked"
    local restent=("Memo A2" "Memo B2" "Memo A3" "Memo B3" "Memo B4") partis=("Memo A1" "Memo B1")
    local c t message
    for c in A B; do
        if [ -n "${PROG_PID[$c]:-}" ]; then quitter "$c" || echec "4: $c did not quit"; fi
        demarrer "$c" || {
            echec "4: $c did not start"
            return 1
        }
        message="$(sans_message "$c")" || echec "4: at $c's start, $message"
    done
    st_attendre_synchro 30 || echec "4: not in sync before the cut"
    st_couper || {
        echec "4: the link could not be cut"
        return 1
    }
    supprimer A "Memo A1" || return 1
    enregistrer A
    sleep 1
    message="$(sans_message A)" || echec "4: while cut, $message"
    # A's table (and any base it held in memory) is gone; what it deleted
    # is known only from the files.
    quitter A || echec "4: A did not quit by Fichier > Quitter"
    demarrer A || {
        echec "4: A did not restart"
        return 1
    }
    message="$(sans_message A)" || echec "4: at A's restart, $message"
    sleep 0.5 # B's save is the newer one
    ajouter B "Memo B4" || return 1
    supprimer B "Memo B1" || return 1
    enregistrer B
    sleep 1
    message="$(sans_message B)" || echec "4: while cut, $message"
    photo 4-coupe
    for c in A B; do dire "$c while cut: $(dossier_en_clair "$c")"; done
    relier 4 || return 1
    t="$T_RELIE"
    dire "relinked in $(depuis_ms "$t") ms"
    : >"$ARTEFACTS/4-dossiers.txt"
    chronique "$t" "$ARTEFACTS/4-dossiers.txt"
    MESSAGES=([A]="" [B]="")
    attendre_accord 60
    st_attendre_synchro 30 || echec "4: not in sync after the relink"
    for c in A B; do congedier_messages "$c"; done
    chronique_fin
    photo 4-apres
    dire "settled $(depuis_ms "$t") ms after the relink; both folders (ms: files):"
    sed 's/^/    /' "$ARTEFACTS/4-dossiers.txt"
    for c in A B; do
        grep -q "a pu revenir" <<<"${MESSAGES[$c]}" && dire "$c said a deleted memo may have come back"
    done
    for c in A B; do
        if lecteur attendre "${PROG_PID[$c]}" 0 5 "${restent[@]}" >/dev/null 2>&1; then
            ok "4: $c's window shows the memos left"
        else
            echec "4: $c's window does not show ${restent[*]}"
        fi
    done
    verifier_fin 4 "${restent[@]}"
    verifier_absents 4 "${partis[@]}"
}

# --- Run --------------------------------------------------------------------

debut=$SECONDS
if [ ! -x "$PROGRAMME" ]; then
    echo "no program at $PROGRAMME (give its path, or build it)" >&2
    echo "0 passed, 1 failed"
    exit 1
fi
for outil in Xvfb xdotool import dbus-daemon; do
    command -v "$outil" >/dev/null || {
        echo "$outil is missing" >&2
        echo "0 passed, 1 failed"
        exit 1
    }
done
st_installer || exit 1
mkdir -p "$ARTEFACTS"
rm -f "$ARTEFACTS"/*.png "$ARTEFACTS"/*.txt
TRAVAIL="$(mktemp -d /tmp/quorvane-test-synchro.XXXXXX)"
mkdir -p "$TRAVAIL/a" "$TRAVAIL/b"
# The program lives in the shared folder, as the users keep it.
cp -p "$PROGRAMME" "$TRAVAIL/a/quorvane"
cp -p "$PROGRAMME" "$TRAVAIL/b/quorvane"
ecrire_lecteur
if ! lancer_xvfb || ! lancer_bus; then
    echo "0 passed, 1 failed"
    exit 1
fi
if ! st_lancer "$TRAVAIL/a" "$TRAVAIL/b"; then
    echo "0 passed, 1 failed"
    exit 1
fi
st_attendre_synchro 60 || echec "not in sync at start"
echo "syncthing $(syncthing --version | awk '{print $2}') linked in $((SECONDS - debut)) s; folders $TRAVAIL/a and $TRAVAIL/b"

if demarrer A && demarrer B; then
    photo 0-demarres
    ligne_1 || echec "1 stopped"
    ligne_2 || echec "2 stopped"
    ligne_3 || echec "3 stopped"
    ligne_4 || echec "4 stopped"
else
    echec "the programs did not start"
fi
photo fin

for c in A B; do
    cp "${ST_DOSSIER[$c]}/liste.dat" "$ARTEFACTS/liste-${c,,}.dat" 2>/dev/null
done
# Everything started here, then stopped: none may be left.
pids=()
for p in "${PROG_PID[@]}" "${ST_PID[@]}" "$XVFB_PID" "$BUS_PID"; do [ -n "$p" ] && pids+=("$p"); done
mapfile -t -O "${#pids[@]}" pids < <(processus_du_bus)
jeton="$TRAVAIL"
st_arreter
nettoyer
restants=()
for p in "${pids[@]}"; do
    vivant "$p" && restants+=("$p")
done
TRAVAIL="$jeton"
mapfile -t -O "${#restants[@]}" restants < <(processus_du_bus)
TRAVAIL=""
if ((${#restants[@]})); then
    echec "processes left: $(ps -o pid=,comm= -p "${restants[*]}" | paste -sd,)"
else
    ok "every process stopped (syncthing, programs, Xvfb, buses: ${#pids[@]} checked)"
fi
echo "$((SECONDS - debut)) s"
echo "$reussis passed, $echecs failed"
((echecs == 0))
