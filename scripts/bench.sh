#!/usr/bin/env bash
# Builds and runs the benchmarks; they print their figures.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages
build
"$BUILD/bench/bench_memo" "$BUILD/bench-memo"
"$BUILD/bench/bench_copies" "$BUILD/bench-copies"
"$BUILD/bench/bench_synchro" "$BUILD/bench-synchro"
"$BUILD/bench/bench_fenetres" "$BUILD/bench-fenetres"
# The real program under Xvfb: its main window's stalls, its idle wake-ups,
# its memory around a conflict merge.
"$BUILD/bench/bench_reactivite" "$BUILD/bench-reactivite"
"$BUILD/bench/bench_reveils" "$BUILD/bench-reveils"
"$BUILD/bench/bench_memoire_fusion" "$BUILD/bench-memoire-fusion"
