#!/usr/bin/env bash
# Makes the portable Linux folder quorvane-linux-x86_64/ and its .tar.gz in
# the build directory: the program with an rpath of $ORIGIN/lib, the Qt
# libraries and plugins it uses taken from Debian's packages with their
# licence files, a qt.conf, a .desktop file and the icon. What every desktop
# has (scripts/bibliotheques_bureau.txt) is left to the system.
# "liste.dat" and "autorun.inf" are written beside the program, as always.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
PACKAGES+=(patchelf binutils file)
install_packages
build

NOM=quorvane-linux-x86_64
DOSSIER="$BUILD/$NOM"
QT_PLUGINS="$(dirname "$(dpkg -L libqt6gui6 | grep -m1 '/plugins/platforms/libqxcb.so$')")/.."
QT_PLUGINS="$(cd "$QT_PLUGINS" && pwd)"
# The plugins the program needs: the X11 platform and the compose input
# context (dead keys and Compose, for the accents of French).
PLUGINS=(platforms/libqxcb.so platforminputcontexts/libcomposeplatforminputcontextplugin.so)

rm -rf "$DOSSIER" "$BUILD/$NOM.tar.gz"
mkdir -p "$DOSSIER/lib" "$DOSSIER/plugins" "$DOSSIER/licences"

# The system side: the desktop's packages and everything they depend on.
mapfile -t bureau < <(grep -v '^#' "$ROOT/scripts/bibliotheques_bureau.txt" | grep .)
declare -A systeme=()
while read -r p; do systeme[$p]=1; done < <(
    apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
        --no-replaces --no-enhances "${bureau[@]}" | grep -v '^ ' | sed 's/:amd64$//' | sort -u)

# Every library the program and its plugins load, with the Debian package
# that holds it, looked up in one pass (merged /usr or not).
OBJETS=("$BUILD/src/app/quorvane")
for plugin in "${PLUGINS[@]}"; do OBJETS+=("$QT_PLUGINS/$plugin"); done
declare -A chemins=()
while read -r nom chemin; do chemins[$nom]="$chemin"; done < <(
    for o in "${OBJETS[@]}"; do ldd "$o"; done | awk '$2 == "=>" && $3 ~ /^\// {print $1, $3}' | sort -u)
candidats=()
for c in "${chemins[@]}" "${OBJETS[@]:1}"; do
    r="$(readlink -f "$c")"
    candidats+=("$c" "$r" "/usr${r#/usr}" "${r#/usr}")
done
declare -A paquet_de=()
while IFS= read -r ligne; do
    p="${ligne%%:*}"
    paquet_de[${ligne#*: }]="$p"
done < <(dpkg -S "${candidats[@]}" 2>/dev/null | grep -v '^diversion' || true)
paquet() {
    local r
    r="$(readlink -f "$1")"
    for c in "$1" "$r" "/usr${r#/usr}" "${r#/usr}"; do
        [ -n "${paquet_de[$c]:-}" ] && { echo "${paquet_de[$c]}"; return 0; }
    done
    echo "no package holds $1" >&2
    return 1
}

declare -A paquets=()
for nom in "${!chemins[@]}"; do
    p="$(paquet "${chemins[$nom]}")"
    [ -n "${systeme[$p]:-}" ] && continue
    paquets[$p]=1
    cp -L "${chemins[$nom]}" "$DOSSIER/lib/$nom"
    chmod 644 "$DOSSIER/lib/$nom"
    patchelf --set-rpath '$ORIGIN' "$DOSSIER/lib/$nom"
done

install -m 755 "$BUILD/src/app/quorvane" "$DOSSIER/quorvane"
strip --strip-debug "$DOSSIER/quorvane"
patchelf --set-rpath '$ORIGIN/lib' "$DOSSIER/quorvane"
for plugin in "${PLUGINS[@]}"; do
    mkdir -p "$DOSSIER/plugins/$(dirname "$plugin")"
    install -m 644 "$QT_PLUGINS/$plugin" "$DOSSIER/plugins/$plugin"
    patchelf --set-rpath '$ORIGIN/../../lib' "$DOSSIER/plugins/$plugin"
    paquets[$(paquet "$QT_PLUGINS/$plugin")]=1
done

# The program's version block must survive the strip.
sections="$(readelf -S "$DOSSIER/quorvane")"
[[ "$sections" == *.qv_version* ]] || { echo "version block lost" >&2; exit 1; }

for p in "${!paquets[@]}"; do
    mkdir -p "$DOSSIER/licences/$p"
    cp "/usr/share/doc/$p/copyright" "$DOSSIER/licences/$p/copyright"
done

cat >"$DOSSIER/qt.conf" <<'CONF'
[Paths]
Prefix=.
Plugins=plugins
CONF

convert "$ROOT/src/app/ressources/quorvane.ico[3]" "$DOSSIER/quorvane.png"
# %k is where the .desktop file lies: the program is beside it.
cat >"$DOSSIER/quorvane.desktop" <<'DESKTOP'
[Desktop Entry]
Type=Application
Name=Quorvane
Comment=Liste de tâches et rappel des dates d'expiration
Exec=sh -c 'exec "$(dirname "$1")/quorvane"' sh %k
Icon=quorvane
Terminal=false
Categories=Office;
DESKTOP

tar -C "$BUILD" -czf "$BUILD/$NOM.tar.gz" "$NOM"
echo "$DOSSIER: $(du -sh "$DOSSIER" | cut -f1), $(du -sh "$BUILD/$NOM.tar.gz" | cut -f1) compressed"
echo "bundled packages: $(printf '%s\n' "${!paquets[@]}" | sort | tr '\n' ' ')"
