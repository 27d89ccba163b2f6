#!/usr/bin/env bash
# Builds and runs the benchmarks; they print their figures.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages
build
"$BUILD/bench/bench_memo" "$BUILD/bench-memo"
"$BUILD/bench/bench_copies" "$BUILD/bench-copies"
"$BUILD/bench/bench_fenetres" "$BUILD/bench-fenetres"
