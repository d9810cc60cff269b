#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset: clang, libFuzzer, ASan, UBSan) and runs each one for
# a short, bounded time from its seeds, its regression inputs and, for the file targets, the
# real corpus (read in place). Any crash, leak, timeout (-timeout, seconds per input) or memory
# blow-up fails the run; the input that did it is left in the artifact directory. The whole
# plug-in's target runs a second time with QUORVANE_THREADS set, so the helper path is fuzzed too.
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
# smoke TARGET LABEL [VAR=VALUE...]: one bounded run of a target, with the environment given.
smoke() {
    local exe=$build/fuzz/$1 target=$1 label=$2
    shift 2
    fuzz_inputs "$target"
    mkdir -p "$work/$label"
    # New inputs go to the scratch directory (the first one); the others are only read.
    if env "$@" "$exe" "$work/$label" "${inputs[@]}" -max_total_time="$seconds" \
        "${fuzz_limits[@]}" -artifact_prefix="$artifacts/$label-" -print_final_stats=1 \
        >"$work/$label.log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$label.log")
        speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/$label.log")
        printf '%-24s ok   %10s runs %8s exec/s\n' "$label" "${runs:-?}" "${speed:-?}"
    else
        failed=1
        printf '%-24s FAIL (log below; input in %s)\n' "$label" "$artifacts"
        grep -E 'ERROR|SUMMARY|fuzz_[a-z_]+( \(|:)|Test unit written' "$work/$label.log" | head -20
    fi
}
for exe in "$build"/fuzz/fuzz_*; do
    [ -x "$exe" ] || continue
    smoke "$(basename "$exe")" "$(basename "$exe")"
done
# The whole plug-in once more with decode helpers: the strip window under the same checks.
smoke fuzz_plugin fuzz_plugin-threads QUORVANE_THREADS=4
exit $failed
