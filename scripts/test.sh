#!/usr/bin/env bash
# Builds everything and runs every test, the USB key checks, the sync
# engine checks, the screen reader test, the tests without Qt under
# ThreadSanitizer, then each fuzz target for 25 s and the Windows tests under
# wine.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages
build
cd "$BUILD"
# The fast tests first (a second or so), then all the others, whatever the
# first run gave, so that every failure shows; each run prints its summary.
echec=0
ctest --output-on-failure -j "$(nproc)" --timeout 300 -L rapide || echec=1
ctest --output-on-failure -j "$(nproc)" --timeout 300 -LE rapide || echec=1
((echec == 0))
# The list on FAT32, exFAT and NTFS keys through their FUSE drivers (root).
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" bash "$ROOT/tests/cles/cles.sh" "$BUILD/tests/pilote_cle"
# One list on two computers: two syncthing instances on 127.0.0.1, the real
# program in each folder.
bash "$ROOT/tests/synchro/essai_harnais.sh"
bash "$ROOT/tests/synchro/test_synchro.sh" "$BUILD/src/app/quorvane"
# The program under the screen reader Orca, keyboard only, speech checked.
bash "$ROOT/tests/lecteur/lecteur_ecran.sh"
# The libraries without Qt and their tests under ThreadSanitizer.
bash "$ROOT/scripts/tsan.sh"
bash "$ROOT/scripts/fuzz.sh" 25
bash "$ROOT/scripts/test_windows.sh"
