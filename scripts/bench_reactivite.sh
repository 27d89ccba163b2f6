#!/usr/bin/env bash
# The real program's main window stalls under an Xvfb of its own: each
# event's longest wait for an answer to _NET_WM_PING, median (min-max).
#
# Usage: bash scripts/bench_reactivite.sh [memos] [rounds]   (default 1000000 7;
#   e.g. 100000 2 for a quick run)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages
build
"$BUILD/bench/bench_reactivite" "$BUILD/bench-reactivite" "${1:-1000000}" "${2:-7}"
