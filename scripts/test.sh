#!/usr/bin/env bash
# Builds everything and runs every test, the USB key checks, the sync
# engine checks, the screen reader test, then each fuzz target for 25 s and
# the Windows tests under wine.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages
build
cd "$BUILD"
ctest --output-on-failure -j "$(nproc)" --timeout 300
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
bash "$ROOT/scripts/fuzz.sh" 25
bash "$ROOT/scripts/test_windows.sh"
