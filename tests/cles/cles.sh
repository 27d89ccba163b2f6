#!/usr/bin/env bash
# The list on the USB keys its users have: FAT32, exFAT and NTFS images
# mounted by Debian's own FUSE drivers (the kernel here has none of them).
# For each: the first save, a save over it, the list loaded back byte for
# byte, a full key, a read-only key, two copies of the program saving the
# same list at once round after round (each save merges what the other
# saved since its load: every memo of both must be there once), then keys
# pulled during a save: the driver is killed around the save's renames
# (what it had not handed to the image is gone) at random moments, then
# right after each rename and removal of the save in turn, the filesystem
# repaired by its fsck and mounted again, and the program's own load must
# give one of the two lists whole whenever a whole copy was left on the key
# under any name. Rounds where the driver itself destroyed every copy are
# counted apart; on FAT32 and exFAT, where the save sets the old list aside
# rather than rename over it, there must be none. A key its fsck cannot
# make mountable again is counted apart too.
#
# Usage (as root): cles.sh <path of pilote_cle>; QUORVANE_TIRAGES sets the
# pulls per filesystem (default 360), QUORVANE_RAFALE the rounds of each
# copy saving at once (default 80, one every 100 ms), QUORVANE_CLES the
# filesystems.
set -euo pipefail

PILOTE="$(realpath "${1:?chemin de pilote_cle}")"
TIRAGES="${QUORVANE_TIRAGES:-360}"
RAFALE="${QUORVANE_RAFALE:-80}"
if [ "$(id -u)" -ne 0 ]; then
    echo "cles.sh: mounts and loop devices need root" >&2
    exit 1
fi

PAQUETS=(fusefat exfat-fuse exfatprogs ntfs-3g dosfstools fuse3 util-linux)
manquants=()
for p in "${PAQUETS[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || manquants+=("$p")
done
if ((${#manquants[@]})); then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${manquants[@]}" >/dev/null
fi
if [ ! -c /dev/fuse ]; then
    echo "cles.sh: no /dev/fuse here" >&2
    exit 1
fi

TRAVAIL="$(mktemp -d /tmp/quorvane-cles.XXXXXX)"
BOUCLES=()   # loop devices attached here
PILOTES=()   # driver processes started here
MONTAGES=()  # mount points made here

nettoyer() {
    set +e
    local m p b
    # Every mount under the work folder, the deepest first.
    while read -r _ m _; do
        [[ "$m" == "$TRAVAIL"/* ]] && umount -l "$m" 2>/dev/null
    done < <(tac /proc/mounts)
    for p in "${PILOTES[@]}"; do
        [ -n "$p" ] && vivant "$p" && kill -9 "$p" 2>/dev/null
    done
    for b in "${BOUCLES[@]}"; do losetup -d "$b" 2>/dev/null; done
    rm -rf "$TRAVAIL"
}
trap nettoyer EXIT

# The driver serving mount point $1: the process started with that path.
pid_du_pilote() {
    local f
    f="$(grep -lzxF -- "$1" /proc/[0-9]*/cmdline 2>/dev/null | head -n 1 || true)"
    [ -n "$f" ] || return 1
    f="${f#/proc/}"
    echo "${f%/cmdline}"
}

vivant() {
    [ -r "/proc/$1/stat" ] && ! awk '{exit ($3 == "Z") ? 0 : 1}' "/proc/$1/stat" 2>/dev/null
}

attendre_fin() {
    local i
    for ((i = 0; i < 500; i++)); do
        vivant "$1" || return 0
        sleep 0.02
    done
    echo "cles.sh: driver $1 still running" >&2
    return 1
}

# monter <fs> <image or device> <point> [ro]
monter() {
    local fs=$1 source=$2 point=$3 ro=${4:-}
    case $fs in
        fat32) fusefat -o "${ro:-rw+}" "$source" "$point" ;;
        exfat) mount.exfat-fuse ${ro:+-o ro} "$source" "$point" ;;
        ntfs) ntfs-3g ${ro:+-o ro} "$source" "$point" ;;
    esac >/dev/null 2>&1
    local i
    for ((i = 0; i < 250; i++)); do
        mountpoint -q "$point" && break
        sleep 0.02
    done
    mountpoint -q "$point" || return 1
    PILOTE_FS="$(pid_du_pilote "$point")"
    PILOTES+=("$PILOTE_FS")
}

# A clean unmount: the driver writes everything out before it ends.
demonter() {
    umount "$1" 2>/dev/null || umount -l "$1"
    attendre_fin "$PILOTE_FS"
}

reparer() { reparer_dire "$@" >/dev/null; }

# The repair, what it said on stdout.
reparer_dire() {
    local fs=$1 source=$2
    case $fs in
        fat32) fsck.vfat -a "$source" ;;
        exfat) fsck.exfat -y "$source" ;;
        ntfs) ntfsfix "$source" ;;
    esac 2>&1 || true
}

# formater <fs> <image> <image or device>: a blank filesystem, made in place
# (a loop device keeps the image it was given).
formater() {
    local fs=$1 image=$2 source=$3
    if [ "$source" = "$image" ]; then
        truncate -s 0 "$image"
        truncate -s 24M "$image"
    fi
    case $fs in
        fat32) mkfs.vfat -F 32 "$source" ;;
        exfat) mkfs.exfat "$source" ;;
        ntfs) mkntfs -F -Q "$source" ;;
    esac >/dev/null 2>&1
}

# The program's messages are Windows-1252.
utf8() { printf '%s' "$1" | iconv -f WINDOWS-1252 -t UTF-8 2>/dev/null || printf '%s' "$1"; }

echecs=0
echec() {
    echo "ECHEC $*"
    echecs=$((echecs + 1))
}

# Lists used: A and B, small and large.
REF="$TRAVAIL/ref"
mkdir -p "$REF"
for t in "10 a" "12 b" "3000 a" "4000 b" "20000 a" "25000 b" "5000 c"; do
    set -- $t
    "$PILOTE" produire "$REF/$1$2" "$1" "$2"
done

# Names on the key whose bytes are list $1 or $2 whole.
# Whole copies under a name: fsck.vfat keeps clusters whose directory entry
# the pull lost as FSCKnnnn.REC, a file no program named, and the name lost
# is the driver's loss.
copies_entieres() {
    local point=$1 f n=0
    while IFS= read -r -d '' f; do
        if cmp -s "$f" "$REF/$2" || cmp -s "$f" "$REF/$3"; then n=$((n + 1)); fi
    done < <(find "$point" -type f ! -name 'FSCK*.REC' -print0 2>/dev/null)
    echo "$n"
}

une_cle() {
    local fs=$1
    local image="$TRAVAIL/$fs.img" point="$TRAVAIL/$fs" source
    mkdir -p "$point"
    MONTAGES+=("$point")
    truncate -s 24M "$image"
    source="$image"
    if [ "$fs" = exfat ]; then
        # exfat-fuse opens block devices only.
        source="$(losetup -f --show "$image")"
        BOUCLES+=("$source")
    fi
    formater "$fs" "$image" "$source"
    local liste="$point/liste.dat"

    # First save, a save over it, loaded back byte for byte.
    monter "$fs" "$source" "$point" || { echec "$fs: montage"; return; }
    local premier annonces
    # A user-space driver's changes made elsewhere go unannounced: the
    # program looks at such a folder itself.
    annonces="$("$PILOTE" annonces "$(dirname "$liste")")"
    [ "$annonces" = non ] || echec "$fs: changes taken as announced ($annonces)"
    # The FAT family is told by its type, whichever driver serves it.
    local famille
    famille="$("$PILOTE" famille "$(dirname "$liste")")"
    case "$fs:$famille" in
        fat32:*\ fat | exfat:*\ fat | ntfs:*\ autre) ;;
        *) echec "$fs: type du systeme de fichiers: $famille" ;;
    esac
    premier="$("$PILOTE" ecrire "$liste" 10 a || true)"
    [ "$premier" = ok ] || echec "$fs: premier enregistrement: $premier"
    local dessus
    dessus="$("$PILOTE" ecrire "$liste" 4000 b || true)"
    [ "$dessus" = ok ] || echec "$fs: enregistrement par-dessus: $dessus"
    demonter "$point"
    monter "$fs" "$source" "$point"
    cmp -s "$liste" "$REF/4000b" || echec "$fs: relu autrement"
    local relu
    relu="$("$PILOTE" charger "$liste" 3000 a 4000 b)"
    [ "$relu" = B ] || echec "$fs: chargement apres remontage: $relu"
    demonter "$point"

    # Read-only: the list loads, the save is refused, nothing changes.
    monter "$fs" "$source" "$point" ro
    local ro_charge ro_enr
    ro_charge="$("$PILOTE" charger "$liste" 3000 a 4000 b)"
    ro_enr="$("$PILOTE" modifier "$liste" || true)"
    demonter "$point"
    monter "$fs" "$source" "$point"
    [ "$ro_charge" = B ] || echec "$fs: lecture seule, chargement: $ro_charge"
    [[ "$ro_enr" == erreur* ]] || echec "$fs: lecture seule, enregistrement accepte: $ro_enr"
    cmp -s "$liste" "$REF/4000b" || echec "$fs: lecture seule, liste changee"

    # Full key: an error, the old bytes, no temporary file left (the list's
    # history is its own).
    dd if=/dev/zero of="$point/remplissage" bs=256k >/dev/null 2>&1 || true
    local plein
    plein="$("$PILOTE" ecrire "$liste" 5000 c || true)"
    [[ "$plein" == erreur* ]] || echec "$fs: cle pleine sans erreur: $plein"
    cmp -s "$liste" "$REF/4000b" || echec "$fs: cle pleine, liste changee"
    local restes
    restes="$(find "$point" -mindepth 1 -maxdepth 1 ! -name liste.dat ! -name liste.jnl ! -name remplissage \
        ! -name 'System Volume Information' ! -name '$RECYCLE.BIN' -printf '%f ' 2>/dev/null)"
    [ -z "$restes" ] || echec "$fs: cle pleine, restes: $restes"
    rm -f "$point/remplissage"
    demonter "$point"

    # Two copies saving at once, in a folder of their own, each round
    # started at the same moment (100 ms apart, more than a round takes
    # here: else the copy holding the lock makes round after round while
    # the other waits); the list read back after a remount.
    monter "$fs" "$source" "$point"
    local debut_rafale=$SECONDS rliste="$point/rafale/liste.dat" depart r1 r2 rp1 rp2
    mkdir -p "$point/rafale"
    "$PILOTE" ecrire "$rliste" 10 a >/dev/null || echec "$fs: rafale: liste de depart"
    depart=$(($(date +%s%N) / 1000000 + 300))
    "$PILOTE" rafale "$rliste" x- "$RAFALE" "$depart" 100 >"$TRAVAIL/rafale-x" 2>&1 &
    rp1=$!
    "$PILOTE" rafale "$rliste" y- "$RAFALE" "$depart" 100 >"$TRAVAIL/rafale-y" 2>&1 &
    rp2=$!
    wait "$rp1" || true
    wait "$rp2" || true
    r1="$(cat "$TRAVAIL/rafale-x")"
    r2="$(cat "$TRAVAIL/rafale-y")"
    demonter "$point"
    monter "$fs" "$source" "$point"
    local attendu obtenu rcharge manquants doubles
    attendu="$(for ((i = 0; i < RAFALE; i++)); do echo "x-$i"; echo "y-$i"; done | sort)"
    obtenu="$("$PILOTE" lister "$rliste" | grep -E '^[xy]-' | sort || true)"
    rcharge="$("$PILOTE" charger "$rliste" 10 a 10 b)"
    [[ "$r1" == ok*"perdus 0" ]] || echec "$fs: rafale x: $r1"
    [[ "$r2" == ok*"perdus 0" ]] || echec "$fs: rafale y: $r2"
    [[ "$r1 $r2" =~ fusions\ [1-9] ]] ||
        echec "$fs: rafale: les enregistrements ne se sont pas croises"
    [ "$rcharge" = "autre:$((10 + 2 * RAFALE))" ] || echec "$fs: rafale, charge: $rcharge"
    [ "$("$PILOTE" lister "$rliste" | head -n 10)" = "$("$PILOTE" lister "$REF/10a")" ] ||
        echec "$fs: rafale: la liste de depart a change"
    if [ "$obtenu" != "$attendu" ]; then
        manquants="$(comm -23 <(echo "$attendu") <(echo "$obtenu") | tr '\n' ' ')"
        doubles="$(echo "$obtenu" | uniq -d | tr '\n' ' ')"
        echec "$fs: rafale: manquants: $manquants; en double: $doubles;" \
            "liste: $("$PILOTE" lister "$rliste" | tr '\n' ' ')"
    fi
    rm -rf "$point/rafale"
    demonter "$point"
    echo "$fs: rafale: 2 x $RAFALE tours en $((SECONDS - debut_rafale)) s;" \
        "x: $r1; y: $r2; charge: $rcharge"

    # Pulled keys: at random moments around the save's renames, then right
    # after each rename or removal of the save in turn.
    local tour a=0 b=0 autre=0 perdu=0 reprises=0 succes=0 inutilisable=0 irreparables=0
    local na nb ga=a gb=b r delai resultat pas pas_max=0 debut_tirages=$SECONDS
    for ((tour = 0; tour < TIRAGES; tour++)); do
        case $((tour % 3)) in
            0) na=10 nb=12 ;;
            1) na=3000 nb=4000 ;;
            2) na=20000 nb=25000 ;;
        esac
        mettre_a "$fs" "$image" "$source" "$point" "$liste" "$na" "$ga" "tirage $tour" || continue
        # The renames: to the complete name, the old list aside (FAT family)
        # or over the list, the new one into place; on FAT the drivers free
        # the old clusters one by one.
        r=$((1 + RANDOM % 3))
        case $na in
            10) delai=$((RANDOM % 1500)) ;;
            3000) delai=$((RANDOM % 6000)) ;;
            *) delai=$((RANDOM % 40000)) ;;
        esac
        resultat="$("$PILOTE" tirer "$liste" "$nb" "$gb" "$PILOTE_FS" "$r" "$delai" || true)"
        juger "$fs" "$image" "$source" "$point" "$liste" "$na" "$ga" "$nb" "$gb" \
            "tirage $tour ($na/$nb, renommage $r, $delai us)" "$resultat"
    done
    local debut_pas=$SECONDS pas_faits=0
    for na in 10 3000; do
        nb=$((na == 10 ? 12 : 4000))
        for ((pas = 1; pas < 40; pas++)); do
            mettre_a "$fs" "$image" "$source" "$point" "$liste" "$na" "$ga" "pas $pas" || continue
            resultat="$("$PILOTE" couper "$liste" "$nb" "$gb" "$PILOTE_FS" "$pas" || true)"
            juger "$fs" "$image" "$source" "$point" "$liste" "$na" "$ga" "$nb" "$gb" \
                "pas $pas ($na/$nb)" "$resultat"
            pas_faits=$((pas_faits + 1))
            # The save ended before its step: every step was pulled after.
            [[ "$resultat" == coupe* ]] || break
            pas_max=$pas
        done
    done
    printf '%s: %d tirages en %d s, %d coupures pas a pas (%d pas par enregistrement) en %d s: A %d, B %d, autre %d, perdues par le pilote %d, cles irreparables %d; %d enregistrements reussis, %d reprises, %d cles reparees inutilisables; premier enregistrement: %s; cle pleine: %s; lecture seule: %s; type: %s\n' \
        "$fs" "$TIRAGES" "$((debut_pas - debut_tirages))" "$pas_faits" "$pas_max" "$((SECONDS - debut_pas))" "$a" "$b" "$autre" "$perdu" "$irreparables" "$succes" "$reprises" "$inutilisable" "$premier" "$(utf8 "$plein")" "$(utf8 "$ro_enr")" "$famille"
    # Where the save sets the old list aside, no pull may lose both lists.
    if [ "$fs" != ntfs ] && [ "$perdu" -ne 0 ]; then
        echec "$fs: $perdu liste(s) perdue(s) par le pilote"
    fi
}

# mettre_a <fs> <image> <source> <point> <liste> <n> <graine> <quoi>: the key
# mounted with that list saved on it (formatted again when a repair left it
# unusable to the driver, and counted).
mettre_a() {
    local fs=$1 image=$2 source=$3 point=$4 liste=$5 n=$6 g=$7 quoi=$8 res
    monter "$fs" "$source" "$point" || {
        echec "$fs: $quoi: la cle reparee ne se monte plus"
        formater "$fs" "$image" "$source"
        monter "$fs" "$source" "$point"
    }
    find "$point" -mindepth 1 -maxdepth 1 -name 'FSCK*' -delete 2>/dev/null || true
    res="$("$PILOTE" ecrire "$liste" "$n" "$g" || true)"
    [ "$res" = ok ] && return 0
    # After some repairs fusefat can no longer create a file in the folder
    # (it answers ENOENT): the save says so and changes nothing.
    inutilisable=$((inutilisable + 1))
    echo "$fs: $quoi: cle reparee inutilisable par le pilote ($res)"
    demonter "$point"
    formater "$fs" "$image" "$source"
    monter "$fs" "$source" "$point"
    res="$("$PILOTE" ecrire "$liste" "$n" "$g" || true)"
    [ "$res" = ok ] && return 0
    echec "$fs: $quoi: mise en place de A: $res"
    demonter "$point"
    return 1
}

# juger <fs> <image> <source> <point> <liste> <nA> <gA> <nB> <gB> <quoi>
# <resultat>: the driver ended (killed, or just after the save), the key
# repaired and mounted again, the program's load gives one of the two lists
# whole, or no whole copy was left under any name (counted as lost by the
# driver).
juger() {
    local fs=$1 image=$2 source=$3 point=$4 liste=$5 na=$6 ga=$7 nb=$8 gb=$9 quoi=${10}
    local resultat=${11} entieres charge
    if vivant "$PILOTE_FS"; then
        kill -9 "$PILOTE_FS" 2>/dev/null || true
    fi
    attendre_fin "$PILOTE_FS"
    umount -l "$point" 2>/dev/null || fusermount -uz "$point" 2>/dev/null || true
    reparer "$fs" "$source"
    if ! monter "$fs" "$source" "$point"; then
        umount -l "$point" 2>/dev/null || true
        attendre_fin "$PILOTE_FS" || true
        # fsck.exfat sometimes leaves what a second pass repairs.
        local sortie
        sortie="$(reparer_dire "$fs" "$source")"
        if ! monter "$fs" "$source" "$point"; then
            umount -l "$point" 2>/dev/null || true
            irreparables=$((irreparables + 1))
            echo "$fs: $quoi: la cle reparee deux fois ne se monte plus:" \
                "$(echo "$sortie" | tail -n 3 | tr '\n' ';')"
            formater "$fs" "$image" "$source" || echec "$fs: $quoi: formatage impossible"
            return
        fi
    fi
    entieres="$(copies_entieres "$point" "$na$ga" "$nb$gb")"
    charge="$("$PILOTE" charger "$liste" "$na" "$ga" "$nb" "$gb")"
    [[ "$charge" == *reprise* ]] && reprises=$((reprises + 1))
    if [ "$resultat" = ok ]; then
        succes=$((succes + 1))
        [[ "$charge" == B* ]] || echec "$fs: $quoi: enregistrement reussi, charge: $charge"
    fi
    case "$charge" in
        A | "A reprise") a=$((a + 1)) ;;
        B | "B reprise") b=$((b + 1)) ;;
        *)
            if [ "$entieres" -eq 0 ]; then
                perdu=$((perdu + 1))
                echo "$fs: $quoi: aucune copie entiere sur la cle reparee, charge '$charge':" \
                    "$(ls -la "$point" | tail -n +2 | tr '\n' ';')"
            else
                autre=$((autre + 1))
                echec "$fs: $quoi: charge '$charge', $entieres copie(s) entiere(s) sur la cle:" \
                    "$(ls -la "$point" | tail -n +2 | tr '\n' ';')"
            fi
            ;;
    esac
    demonter "$point"
}

debut=$SECONDS
for fs in ${QUORVANE_CLES:-fat32 exfat ntfs}; do une_cle "$fs"; done
echo "cles: $((SECONDS - debut)) s, $echecs echec(s)"
[ "$echecs" -eq 0 ]
