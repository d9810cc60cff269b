#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset: clang, libFuzzer, ASan, UBSan) and runs each one for
# a short, bounded time from its seeds, its regression inputs and, for the file targets, the
# real corpus (read in place). Any crash, leak, timeout (-timeout, seconds per input) or memory
# blow-up fails the run; the input that did it is left in the artifact directory.
#
#   tools/fuzz-smoke.sh [seconds-per-target]      (default 8)
# Environment: as tools/fuzz-common.sh says.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-8}
source tools/fuzz-common.sh

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-fuzz-smoke.XXXXXX")
artifacts=$root/build/fuzz-artifacts
mkdir -p "$artifacts"
trap 'rm -rf "$work"' EXIT

failed=0
for exe in "$build"/fuzz/fuzz_*; do
    [ -x "$exe" ] || continue
    target=$(basename "$exe")
    fuzz_inputs "$target"
    mkdir -p "$work/$target"
    # New inputs go to the scratch directory (the first one); the others are only read.
    if "$exe" "$work/$target" "${inputs[@]}" -max_total_time="$seconds" "${fuzz_limits[@]}" \
        -artifact_prefix="$artifacts/$target-" -print_final_stats=1 \
        >"$work/$target.log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log")
        speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/$target.log")
        printf '%-24s ok   %10s runs %8s exec/s\n' "$target" "${runs:-?}" "${speed:-?}"
    else
        failed=1
        printf '%-24s FAIL (log below; input in %s)\n' "$target" "$artifacts"
        grep -E 'ERROR|SUMMARY|fuzz_[a-z_]+:|Test unit written' "$work/$target.log" | head -20
    fi
done
exit $failed
