#!/usr/bin/env bash
# The program under the screen reader Orca, headless, keyboard only: the
# spoken checks, or with "mesurer N..." the list's timings with N memos
# beside Qt's own list (figures, not checks).
#   bash tests/lecteur/lecteur_ecran.sh
#   bash tests/lecteur/lecteur_ecran.sh mesurer 100000 1000000
set -euo pipefail
ICI="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$ICI/../../scripts/common.sh"

# Orca and the program speak French (install_packages makes fr_FR.UTF-8).
PACKAGES+=(orca speech-dispatcher openbox x11-utils)
install_packages

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target quorvane liste_qt -j "$(nproc)"
PROGRAMME="$(find "$BUILD/src/app" -maxdepth 2 -type f -name quorvane -perm -u+x | head -1)"
LISTE_QT="$(find "$BUILD/tests" -type f -name liste_qt -perm -u+x | head -1)"

if [ "${1:-}" = "mesurer" ]; then
    shift
    (($#)) || set -- 100000 1000000
    exec /usr/bin/python3 "$ICI/lecteur.py" mesurer "$PROGRAMME" "$LISTE_QT" "$@"
fi
exec /usr/bin/python3 "$ICI/lecteur.py" verifier "$PROGRAMME" --artefacts "$BUILD/artifacts/lecteur" "$@"
