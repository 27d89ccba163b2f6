#!/usr/bin/env bash
# Builds everything and runs every test, then the Windows tests under wine:
# the memo book's, then the whole program's (when a Qt for Windows is at hand).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages
build
cd "$BUILD"
ctest --output-on-failure -j "$(nproc)" --timeout 300
bash "$ROOT/scripts/test_windows.sh"
bash "$ROOT/scripts/test_windows_programme.sh"
