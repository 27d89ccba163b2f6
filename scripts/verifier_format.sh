#!/usr/bin/env bash
# Checks that every C++ file of src/, tests/, bench/ and fuzz/ is formatted
# as the repository's .clang-format says, naming those that are not with
# what differs; with --corriger, formats them in place instead. Called by CI
# before the tests.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
dpkg-query -W -f='${Status}' clang-format 2>/dev/null | grep -q "ok installed" ||
    install_missing clang-format
cd "$ROOT"
mapfile -t fichiers < <(find src tests bench fuzz -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
if [ "${1:-}" = --corriger ]; then
    clang-format -i "${fichiers[@]}"
    exit 0
fi
if ! clang-format --dry-run --Werror "${fichiers[@]}"; then
    echo "Not formatted as .clang-format says ($(clang-format --version)):" \
        "bash scripts/verifier_format.sh --corriger formats them." >&2
    exit 1
fi
echo "${#fichiers[@]} C++ files formatted as .clang-format says"
