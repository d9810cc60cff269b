#!/usr/bin/env bash
# CI's hardening leg, after the release and sanitizer legs of tools/test.sh (which replay every
# seed and regression input under ASan+UBSan as the replay.* tests):
#   - the static checks (tools/static-checks.sh);
#   - the ABI tests, and the replay of every seed and regression input, once under valgrind
#     memcheck, any error failing the run;
#   - every fuzz target for a short, bounded time (tools/fuzz-smoke.sh, about a minute);
#   - the ThreadSanitizer leg (tools/tsan-leg.sh), decode helpers on in its frame tests and
#     batches.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh host test fuzz static

tools/static-checks.sh

release=build/release
cmake --preset release >/dev/null
cmake --build --preset release
memcheck=(valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite)
for t in entry/entry_test entry/module_lifetime_test; do
    "${memcheck[@]}" "$release/tests/$t" --gtest_brief=1
done
for exe in "$release"/fuzz/fuzz_*; do
    target=$(basename "$exe")
    dirs=()
    for d in "fuzz/seeds/$target" "fuzz/regressions/$target"; do [ -d "$d" ] && dirs+=("$d"); done
    [ ${#dirs[@]} -gt 0 ] || continue
    "${memcheck[@]}" "$exe" "${dirs[@]}"
done
echo "hardening: memcheck clean"

tools/fuzz-smoke.sh 7
echo "hardening: fuzz smoke clean"

tools/check-binaries.sh linux

tools/tsan-leg.sh
