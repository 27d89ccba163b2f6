#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) in build-fuzz/ and
# runs each for a bounded time over its corpus in fuzz/corpus/. Fails when a
# target crashes, hangs or breaks one of its checks; the input that did it
# is kept in build-fuzz/artefacts/.
#   bash scripts/fuzz.sh [seconds per target, 25 by default]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

SECONDES="${1:-25}"
if ! [[ "$SECONDES" =~ ^[0-9]+$ ]] || ((SECONDES == 0)); then
    echo "usage: $0 [seconds per target]" >&2
    exit 2
fi
FUZZ_BUILD="${QUORVANE_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
CIBLES=(liste texte_date version rappel fusion historique fusion_historique)

PACKAGES=(cmake make clang libclang-rt-14-dev libxxhash-dev)
install_packages

cmake -S "$ROOT/fuzz" -B "$FUZZ_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$FUZZ_BUILD" -j "$(nproc)"

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
mkdir -p "$FUZZ_BUILD/artefacts" "$FUZZ_BUILD/journaux"
echos=()
echecs=0
for cible in "${CIBLES[@]}"; do
    # New inputs go to the build's own corpus; the committed seeds stay as they are.
    travail="$FUZZ_BUILD/corpus/$cible"
    journal="$FUZZ_BUILD/journaux/$cible.log"
    mkdir -p "$travail"
    echo "fuzz_$cible: ${SECONDES} s..."
    statut=0
    "$FUZZ_BUILD/fuzz_$cible" -max_total_time="$SECONDES" -timeout=10 -rss_limit_mb=2048 \
        -max_len=4096 -print_final_stats=1 -artifact_prefix="$FUZZ_BUILD/artefacts/$cible-" \
        "$travail" "$ROOT/fuzz/corpus/$cible" >"$journal" 2>&1 || statut=$?
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$journal" | tail -n 1)"
    if ((statut != 0)); then
        echecs=$((echecs + 1))
        echo "fuzz_$cible: FAILED (exit $statut) after ${runs:-?} runs; log $journal:" >&2
        grep -E 'ERROR|SUMMARY|invariant broken|Test unit written|^    #[0-9]' "$journal" | head -n 40 >&2 || true
        echo "fuzz_$cible: replay an input with: $FUZZ_BUILD/fuzz_$cible FILE" >&2
        echos+=("fuzz_$cible: FAILED after ${runs:-?} runs")
    else
        echos+=("fuzz_$cible: ${runs:-?} runs in ${SECONDES} s, no fault")
    fi
done
printf '%s\n' "${echos[@]}"
if ((echecs != 0)); then
    echo "$echecs fuzz target(s) failed; inputs in $FUZZ_BUILD/artefacts/" >&2
    exit 1
fi
