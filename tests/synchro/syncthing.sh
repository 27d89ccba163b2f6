# shellcheck shell=bash
# Two syncthing instances on this machine sharing one folder, linked over
# 127.0.0.1 only: the sync engine users put the program's folder in.
# Sourced by tests (bash):
#
#   source tests/synchro/syncthing.sh
#   st_installer                      # apt-get install syncthing if missing
#   st_lancer [dossier_a] [dossier_b] # configure, start, wait for the link
#   ... write in "${ST_DOSSIER[A]}", st_attendre_synchro, look in "${ST_DOSSIER[B]}"
#   st_couper; ...; st_relier; st_attendre_synchro
#   st_conflits B                     # names of the conflict copies in B
#
# Sides are A and B: ST_DOSSIER, ST_ID (device IDs), ST_PID, ST_HOME
# (config, database, journal.txt) are indexed by them; st_api <side>
# reaches a side's REST API. st_lancer sets an EXIT trap (run before any
# trap already set) that stops both instances by PID and removes the work
# folder (kept when ST_GARDER=1); INT, TERM and HUP end the script through
# it. A test that sets its own EXIT trap afterwards must call st_arreter in
# it. ST_DELAI_OBSERVATEUR sets the watcher's delay (seconds, default 1).
# Functions return non-zero on failure and say why on stderr.

ST_DOSSIER_ID="quorvane"
ST_COTES=(A B)
declare -gA ST_HOME=() ST_ID=() ST_PID=() ST_PORT_GUI=() ST_PORT_SYNC=() ST_DOSSIER=()
ST_TRAVAIL=""
ST_CLE=""
ST_SURVEILLANT=""
ST_DELAI_OBSERVATEUR="${ST_DELAI_OBSERVATEUR:-1}"

st_dire() { echo "synchro: $*" >&2; }

st_installer() {
    local manquants=() sudo=()
    command -v syncthing >/dev/null || manquants+=(syncthing)
    command -v curl >/dev/null || manquants+=(curl)
    command -v jq >/dev/null || manquants+=(jq)
    command -v ss >/dev/null || manquants+=(iproute2)
    ((${#manquants[@]})) || return 0
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    # An empty package list (fresh machine) needs one update first.
    if ! apt-cache show syncthing >/dev/null 2>&1; then
        "${sudo[@]}" apt-get update -qq || return 1
    fi
    local journal=/tmp/quorvane-synchro-apt.txt
    if ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq "${manquants[@]}" >"$journal" 2>&1; then
        # Stale lists: update once and try again.
        "${sudo[@]}" apt-get update -qq >>"$journal" 2>&1
        if ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
            apt-get install -y -qq "${manquants[@]}" >>"$journal" 2>&1; then
            cat "$journal" >&2
            return 1
        fi
    fi
    rm -f "$journal"
}

# A TCP port nobody listens on; ports already handed out in this run are
# skipped too.
ST_PORTS_PRIS=()
st_port_libre() {
    local p i
    for ((i = 0; i < 200; i++)); do
        p=$((20000 + RANDOM % 40000))
        [[ " ${ST_PORTS_PRIS[*]} " == *" $p "* ]] && continue
        if [ -z "$(ss -Htan "sport = :$p" 2>/dev/null)" ]; then
            ST_PORTS_PRIS+=("$p")
            echo "$p"
            return 0
        fi
    done
    st_dire "no free port found"
    return 1
}

st_xml() { # escapes & < > " for an attribute or a text node
    local s="$1"
    s="${s//&/&amp;}"
    s="${s//</&lt;}"
    s="${s//>/&gt;}"
    s="${s//\"/&quot;}"
    printf '%s' "$s"
}

# Only A dials (B knows no address of A's, discovery being off): two dials
# crossing made both handshakes time out on a loaded machine.
st_xml_appareil() { # <side> <side whose config this is>
    local c="$1" adresse="tcp://127.0.0.1:${ST_PORT_SYNC[$1]}"
    [ "$2" = B ] && [ "$c" = A ] && adresse=dynamic
    cat <<EOF
    <device id="${ST_ID[$c]}" name="$c" compression="metadata" introducer="false" skipIntroductionRemovals="false" introducedBy="">
        <address>$adresse</address>
        <paused>false</paused>
        <autoAcceptFolders>false</autoAcceptFolders>
    </device>
EOF
}

# The whole config.xml of one side, written over the generated one: every
# way out of 127.0.0.1 (discovery, relays, NAT, reports, upgrades) is off.
st_ecrire_config() { # <side>
    local c="$1"
    {
        echo '<configuration version="36">'
        cat <<EOF
    <folder id="$ST_DOSSIER_ID" label="$ST_DOSSIER_ID" path="$(st_xml "${ST_DOSSIER[$c]}")" type="sendreceive" rescanIntervalS="10" fsWatcherEnabled="true" fsWatcherDelayS="$ST_DELAI_OBSERVATEUR" ignorePerms="true" autoNormalize="true">
        <filesystemType>basic</filesystemType>
        <device id="${ST_ID[A]}" introducedBy=""></device>
        <device id="${ST_ID[B]}" introducedBy=""></device>
        <minDiskFree unit="%">0</minDiskFree>
        <versioning></versioning>
        <maxConflicts>10</maxConflicts>
        <paused>false</paused>
        <markerName>.stfolder</markerName>
        <modTimeWindowS>0</modTimeWindowS>
    </folder>
EOF
        st_xml_appareil A "$c"
        st_xml_appareil B "$c"
        cat <<EOF
    <gui enabled="true" tls="false" debugging="false">
        <address>127.0.0.1:${ST_PORT_GUI[$c]}</address>
        <apikey>$ST_CLE</apikey>
        <theme>default</theme>
    </gui>
    <options>
        <listenAddress>tcp://127.0.0.1:${ST_PORT_SYNC[$c]}</listenAddress>
        <globalAnnounceEnabled>false</globalAnnounceEnabled>
        <localAnnounceEnabled>false</localAnnounceEnabled>
        <relaysEnabled>false</relaysEnabled>
        <natEnabled>false</natEnabled>
        <announceLANAddresses>false</announceLANAddresses>
        <urAccepted>-1</urAccepted>
        <urSeen>3</urSeen>
        <crashReportingEnabled>false</crashReportingEnabled>
        <autoUpgradeIntervalH>0</autoUpgradeIntervalH>
        <startBrowser>false</startBrowser>
        <reconnectionIntervalS>5</reconnectionIntervalS>
        <restartOnWakeup>false</restartOnWakeup>
        <setLowPriority>false</setLowPriority>
        <minHomeDiskFree unit="%">0</minHomeDiskFree>
    </options>
</configuration>
EOF
    } >"${ST_HOME[$c]}/config.xml"
}

# Work folder, keys, ports and configs; the shared folders default to
# dossier-a and dossier-b in the work folder.
st_preparer() { # [dossier_a] [dossier_b]
    local c
    ST_TRAVAIL="$(mktemp -d /tmp/quorvane-synchro.XXXXXX)" || return 1
    ST_DOSSIER[A]="${1:-$ST_TRAVAIL/dossier-a}"
    ST_DOSSIER[B]="${2:-$ST_TRAVAIL/dossier-b}"
    ST_CLE="$(tr -dc 'A-Za-z0-9' </dev/urandom | head -c 32)"
    for c in "${ST_COTES[@]}"; do
        ST_HOME[$c]="$ST_TRAVAIL/home-${c,,}"
        mkdir -p "${ST_DOSSIER[$c]}/.stfolder" || return 1
        ST_DOSSIER[$c]="$(realpath "${ST_DOSSIER[$c]}")"
        syncthing generate --home="${ST_HOME[$c]}" --no-default-folder \
            --skip-port-probing >"$ST_TRAVAIL/generate-${c,,}.txt" 2>&1 || {
            cat "$ST_TRAVAIL/generate-${c,,}.txt" >&2
            return 1
        }
        ST_ID[$c]="$(syncthing serve --home="${ST_HOME[$c]}" --device-id)" || return 1
        ST_PORT_GUI[$c]="$(st_port_libre)" || return 1
        ST_PORT_SYNC[$c]="$(st_port_libre)" || return 1
    done
    for c in "${ST_COTES[@]}"; do st_ecrire_config "$c"; done
}

st_autre() { [ "$1" = A ] && echo B || echo A; }

# st_api <side> <method> <path> [json body]: prints the answer.
st_api() {
    local c="$1" m="$2" chemin="$3" corps=()
    [ $# -ge 4 ] && corps=(-H 'Content-Type: application/json' --data "$4")
    curl -sS --fail --noproxy '*' -m 60 -X "$m" \
        -H "X-API-Key: $ST_CLE" "${corps[@]}" \
        "http://127.0.0.1:${ST_PORT_GUI[$c]}$chemin"
}

st_vivant() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

st_verifier_vivants() { # fails, with the log, when an instance has stopped
    local c
    for c in "${ST_COTES[@]}"; do
        if ! st_vivant "${ST_PID[$c]}"; then
            st_dire "syncthing $c has stopped"
            st_journal "$c"
            return 1
        fi
    done
}

st_journal() { # <side>: the last lines of its log, for failures
    echo "--- syncthing ${1} (${ST_HOME[$1]}/journal.txt)" >&2
    tail -n 20 "${ST_HOME[$1]}/journal.txt" >&2 2>/dev/null
}

# st_connexion <side>: true when it sees the other side connected.
st_connexion() {
    st_api "$1" GET /rest/system/connections 2>/dev/null |
        jq -r --arg id "${ST_ID[$(st_autre "$1")]}" '.connections[$id].connected // false'
}

st_attendre_connexion() { # <true|false> [seconds]
    local voulu="$1" fin=$((SECONDS + ${2:-30})) c ok
    while ((SECONDS < fin)); do
        ok=1
        st_verifier_vivants || return 1
        for c in "${ST_COTES[@]}"; do
            [ "$(st_connexion "$c")" = "$voulu" ] || ok=0
        done
        ((ok)) && return 0
        sleep 0.1
    done
    st_dire "connected is not $voulu on both sides after ${2:-30} s"
    for c in "${ST_COTES[@]}"; do st_journal "$c"; done
    return 1
}

st_demarrer() {
    local c fin
    for c in "${ST_COTES[@]}"; do
        # No proxy: syncthing would dial through one found in the environment.
        env -u http_proxy -u https_proxy -u all_proxy -u no_proxy \
            -u HTTP_PROXY -u HTTPS_PROXY -u ALL_PROXY -u NO_PROXY \
            STNODEFAULTFOLDER=1 STNOUPGRADE=1 STNORESTART=1 STMONITORED=1 \
            syncthing serve --home="${ST_HOME[$c]}" --no-browser --no-restart \
            --no-upgrade --no-default-folder --logflags=7 \
            </dev/null >"${ST_HOME[$c]}/journal.txt" 2>&1 &
        ST_PID[$c]=$!
    done
    for c in "${ST_COTES[@]}"; do
        fin=$((SECONDS + 30))
        until st_api "$c" GET /rest/system/ping >/dev/null 2>&1; do
            if ! st_vivant "${ST_PID[$c]}" || ((SECONDS >= fin)); then
                st_dire "the API of syncthing $c does not answer"
                st_journal "$c"
                return 1
            fi
            sleep 0.1
        done
    done
    # A first handshake can stall on a loaded machine (seen: both hellos
    # timing out after 25 s); syncthing then dials again.
    st_attendre_connexion true 60
}

# Stops both instances and the network watch, by PID; safe to call again.
# STMONITORED=1 keeps each instance one process; children found anyway
# are stopped too.
st_arreter() {
    local - c p i reste tous=()
    set +e
    for p in "${ST_PID[@]}"; do
        st_vivant "$p" || continue
        tous+=("$p")
        mapfile -t -O "${#tous[@]}" tous < <(pgrep -P "$p")
    done
    st_vivant "$ST_SURVEILLANT" && tous+=("$ST_SURVEILLANT")
    for p in "${tous[@]}"; do kill -TERM "$p" 2>/dev/null; done
    for ((i = 0; i < 100; i++)); do
        reste=0
        for p in "${tous[@]}"; do st_vivant "$p" && reste=1; done
        ((reste)) || break
        sleep 0.05
    done
    for p in "${tous[@]}"; do st_vivant "$p" && kill -KILL "$p" 2>/dev/null; done
    for p in "${tous[@]}"; do wait "$p" 2>/dev/null; done
    for c in "${ST_COTES[@]}"; do ST_PID[$c]=""; done
    ST_SURVEILLANT=""
    return 0
}

st_fin() {
    local -
    set +e
    st_arreter
    if [ -n "$ST_TRAVAIL" ] && [ -d "$ST_TRAVAIL" ]; then
        if [ "${ST_GARDER:-0}" = 1 ]; then
            st_dire "work folder kept: $ST_TRAVAIL"
        else
            rm -rf "$ST_TRAVAIL"
        fi
    fi
}

# EXIT runs st_fin, then whatever EXIT trap was already set (which may
# remove the shared folders once nothing serves them); INT, TERM and HUP
# leave through EXIT.
st_pieger() {
    local avant="" mots=()
    # trap -p prints a quoted "trap -- 'command' EXIT": let the shell unquote it.
    if [ -n "$(trap -p EXIT)" ]; then
        eval "mots=($(trap -p EXIT))"
        avant="${mots[2]}"
    fi
    if [[ "$avant" == *st_fin* ]]; then
        :
    elif [ -n "$avant" ]; then
        # shellcheck disable=SC2064
        trap "st_fin
$avant" EXIT
    else
        trap st_fin EXIT
    fi
    trap 'exit 130' INT
    trap 'exit 143' TERM
    trap 'exit 129' HUP
}

st_lancer() { # [dossier_a] [dossier_b]
    st_pieger
    st_preparer "$@" || return 1
    st_demarrer
}

st_suspendre() { # <true|false>: pause or resume the other device on both sides
    local c
    for c in "${ST_COTES[@]}"; do
        st_api "$c" PATCH "/rest/config/devices/${ST_ID[$(st_autre "$c")]}" \
            "{\"paused\": $1}" >/dev/null || return 1
    done
}

# Cut: each side pauses the other device. Folders keep scanning, so
# changes made while cut diverge and meet on st_relier.
st_couper() {
    st_suspendre true && st_attendre_connexion false 30
}

st_relier() {
    st_suspendre false && st_attendre_connexion true 60
}

st_scanner() { # <side>: scan now; returns when the scan is done
    st_api "$1" POST "/rest/db/scan?folder=$ST_DOSSIER_ID" >/dev/null
}

# Whether both sides hold the same global state, have pulled all of it, and
# each sees the other complete. Prints the reason when not.
st_en_accord() {
    local c sa sb comp
    sa="$(st_api A GET "/rest/db/status?folder=$ST_DOSSIER_ID")" || return 1
    sb="$(st_api B GET "/rest/db/status?folder=$ST_DOSSIER_ID")" || return 1
    for c in "${ST_COTES[@]}"; do
        local s
        [ "$c" = A ] && s="$sa" || s="$sb"
        if ! jq -e '.state == "idle" and .needTotalItems == 0 and .pullErrors == 0' <<<"$s" >/dev/null; then
            echo "$c: $(jq -c '{state, needTotalItems, pullErrors}' <<<"$s")"
            return 1
        fi
        comp="$(st_api "$c" GET "/rest/db/completion?folder=$ST_DOSSIER_ID&device=${ST_ID[$(st_autre "$c")]}")" || return 1
        if ! jq -e '.completion == 100 and .needItems == 0 and .needDeletes == 0' <<<"$comp" >/dev/null; then
            echo "$c sees $(st_autre "$c"): $(jq -c '{completion, needItems, needDeletes}' <<<"$comp")"
            return 1
        fi
    done
    if [ "$(jq -c '[.globalFiles, .globalDeleted, .globalBytes, .localFiles, .localBytes]' <<<"$sa")" != \
        "$(jq -c '[.globalFiles, .globalDeleted, .globalBytes, .localFiles, .localBytes]' <<<"$sb")" ]; then
        echo "global state differs"
        return 1
    fi
}

# Waits until both sides are idle and in sync: scans both first so changes
# the watcher has not reported yet count, then needs two agreeing polls in
# a row (an index update may still be on its way after the first).
st_attendre_synchro() { # [seconds, default 30]
    local fin=$((SECONDS + ${1:-30})) c raison="" suite=0
    for c in "${ST_COTES[@]}"; do st_scanner "$c" || return 1; done
    while ((SECONDS < fin)); do
        st_verifier_vivants || return 1
        if raison="$(st_en_accord)"; then
            ((++suite >= 2)) && return 0
        else
            suite=0
        fi
        sleep 0.2
    done
    st_dire "not in sync after ${1:-30} s: $raison"
    return 1
}

# Waits until <side> has <relative path>, with the bytes of <reference> when
# given; prints the milliseconds waited.
st_attendre_fichier() { # <side> <relative path> [reference] [seconds]
    local f="${ST_DOSSIER[$1]}/$2" ref="${3:-}" t0 fin
    t0="${EPOCHREALTIME/[.,]/}"
    fin=$((SECONDS + ${4:-30}))
    while ((SECONDS < fin)); do
        st_verifier_vivants || return 1
        if [ -f "$f" ] && { [ -z "$ref" ] || cmp -s "$f" "$ref"; }; then
            echo $(((${EPOCHREALTIME/[.,]/} - t0) / 1000))
            return 0
        fi
        sleep 0.02
    done
    st_dire "$2 did not reach $1 in ${4:-30} s"
    return 1
}

# Syncthing's partial downloads of a copy (.syncthing.<name>.tmp) are not
# copies: they are never synced and syncthing removes them itself.
st_conflits() { # <side>: names of the conflict copies in its folder
    (cd "${ST_DOSSIER[$1]}" && find . -name '*.sync-conflict-*' \
        -not -name '.syncthing.*.tmp' -not -name '~syncthing~*.tmp' -printf '%P\n' | sort)
}

# Network check: every socket of both instances must be on 127.0.0.1 at
# both ends (a listening one: locally). Prints the offending lines.
st_sockets_etrangers() {
    local pids=() p
    for p in "${ST_PID[@]}"; do st_vivant "$p" && pids+=("$p"); done
    ((${#pids[@]})) || return 0
    ss -Htuanp 2>/dev/null | awk -v pids="${pids[*]}" '
        BEGIN { n = split(pids, t, " "); for (i = 1; i <= n; i++) voulu["pid=" t[i] ","] = 1 }
        {
            ok = 0
            for (p in voulu) if (index($0, p)) ok = 1
            if (!ok) next
            ici = $5; pair = $6
            if (ici !~ /^127\.0\.0\.1:/) { print; next }
            if ($2 == "LISTEN" || $2 == "UNCONN") { if (pair !~ /^(0\.0\.0\.0|\*|\[::\]):\*$/ && pair !~ /^127\.0\.0\.1:/) print; next }
            if (pair !~ /^127\.0\.0\.1:/) print
        }'
}

# Samples the instances' sockets every 0.2 s until st_arreter, recording
# any socket off 127.0.0.1 in $ST_TRAVAIL/reseau-etranger.txt and the number
# of samples in $ST_TRAVAIL/reseau-releves.txt.
st_surveiller_reseau() {
    : >"$ST_TRAVAIL/reseau-etranger.txt"
    (
        set +e
        trap 'exit 0' TERM
        n=0
        while :; do
            st_sockets_etrangers >>"$ST_TRAVAIL/reseau-etranger.txt"
            n=$((n + 1))
            echo "$n" >"$ST_TRAVAIL/reseau-releves.txt"
            sleep 0.2
        done
    ) &
    ST_SURVEILLANT=$!
}

# Fails when the watch saw a socket off 127.0.0.1.
st_bilan_reseau() {
    local n
    n="$(cat "$ST_TRAVAIL/reseau-releves.txt" 2>/dev/null || echo 0)"
    if [ -s "$ST_TRAVAIL/reseau-etranger.txt" ]; then
        st_dire "sockets off 127.0.0.1 seen ($n samples):"
        sort -u "$ST_TRAVAIL/reseau-etranger.txt" >&2
        return 1
    fi
    echo "$n"
}
