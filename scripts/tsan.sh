#!/usr/bin/env bash
# Builds the libraries without Qt and their tests (the session and its
# worker, the merge, the interleavings: test_core, test_platform) under
# ThreadSanitizer in build-tsan/, runs them and prints the time taken. The
# standard library's templates are instantiated in the program
# (_GLIBCXX_EXTERN_TEMPLATE=0): otherwise libstdc++'s strings and streams
# come compiled from the uninstrumented library and their races go unseen.
# The window's tests stay out: Debian's Qt is not built for TSan.
#   bash scripts/tsan.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

TSAN_BUILD="${QUORVANE_TSAN_BUILD_DIR:-$ROOT/build-tsan}"
PACKAGES=(cmake make g++ libgtest-dev libxxhash-dev)
install_packages

debut=$(date +%s)
# Asserts on (no NDEBUG): the owner's rules are checked as the tests run.
DRAPEAUX="-fsanitize=thread -g -O1 -D_GLIBCXX_EXTERN_TEMPLATE=0"
cmake -S "$ROOT" -B "$TSAN_BUILD" -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_APP=OFF \
    -DQUORVANE_BENCH=OFF -DQUORVANE_WERROR="$WERROR" -DCMAKE_CXX_FLAGS="$DRAPEAUX" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$TSAN_BUILD" -j "$(nproc)" --target test_core test_platform
compile=$(($(date +%s) - debut))

# halt_on_error: the first report fails the test it came in. The kernel's
# address layout is fixed for the run (setarch -R): TSan's shadow memory
# does not fit every random one.
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}"
lancer=(setarch "$(uname -m)" -R)
"${lancer[@]}" true 2>/dev/null || lancer=()
# Left out: the load's memory test, which measures the resident size that
# TSan's shadow memory swells, and the model's thousands of seeds, which
# run on one thread (the session's threads are in the other tests).
echecs=0
"${lancer[@]}" "$TSAN_BUILD/tests/test_core" --gtest_brief=1 \
    --gtest_filter=-ListeFichier.LaMemoireSuitCeQuiEstLu:Convergence.* || echecs=1
"${lancer[@]}" "$TSAN_BUILD/tests/test_platform" --gtest_brief=1 || echecs=1
fin=$(date +%s)
echo "ThreadSanitizer: build ${compile} s, tests $((fin - debut - compile)) s, in all $((fin - debut)) s"
((echecs == 0))
