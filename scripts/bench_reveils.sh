#!/usr/bin/env bash
# The real program's wake-ups per minute when idle, beside a bare Qt window
# measured at the same time on the same Xvfb.
#
# Usage: bash scripts/bench_reveils.sh [seconds] [memos]   (default 30 1000000;
#   e.g. 20 1000 for a quick run; the minute after the start settled is measured first)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages
build
"$BUILD/bench/bench_reveils" "$BUILD/bench-reveils" "${1:-30}" "${2:-1000000}"
