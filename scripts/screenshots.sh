#!/usr/bin/env bash
# Remakes the README's pictures in docs/: the test of the real program
# under Xvfb photographs each window, then they are reduced to small
# palette PNGs.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target test_programme_reel quorvane
QUORVANE_CAPTURES="$ROOT/docs" "$BUILD/tests/app/test_programme_reel"
for f in apropos fenetre-principale rappel saisie; do
    convert "$ROOT/docs/$f.png" -strip -colors 64 "PNG8:$ROOT/docs/$f.png"
done
ls -l "$ROOT/docs/"*.png
