#!/usr/bin/env bash
# Builds everything and runs every test, then each fuzz target for 25 s and
# the Windows tests under wine.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages
build
cd "$BUILD"
ctest --output-on-failure -j "$(nproc)" --timeout 300
bash "$ROOT/scripts/fuzz.sh" 25
bash "$ROOT/scripts/test_windows.sh"
