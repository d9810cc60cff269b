#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset: clang, libFuzzer, ASan, UBSan) and runs each one for
# a short, bounded time from its seeds, its regression inputs and, for the file targets, the
# real corpus (read in place). Any crash, leak, timeout (-timeout, seconds per input) or memory
# blow-up fails the run; the input that did it is left in the artifact directory.
#
#   tools/fuzz-smoke.sh [seconds-per-target]      (default 8)
# Environment: QUORVANE_FUZZ_BUILD (build directory, default build/fuzz),
#              QUORVANE_CORPUS (the real corpus, default ../shared/corpus/real).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-8}
build=${QUORVANE_FUZZ_BUILD:-$root/build/fuzz}
corpus=${QUORVANE_CORPUS:-$root/../shared/corpus/real}

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake --preset fuzz -B "$build" >/dev/null
fi
ninja -C "$build" -j4 >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-fuzz-smoke.XXXXXX")
artifacts=$root/build/fuzz-artifacts
mkdir -p "$artifacts"
trap 'rm -rf "$work"' EXIT

failed=0
for exe in "$build"/fuzz/fuzz_*; do
    [ -x "$exe" ] || continue
    target=$(basename "$exe")
    dirs=()
    for d in "$root/fuzz/seeds/$target" "$root/fuzz/regressions/$target"; do
        [ -d "$d" ] && dirs+=("$d")
    done
    case $target in
        fuzz_plugin|fuzz_directory)
            for d in "$corpus/in" "$corpus/out"; do [ -d "$d" ] && dirs+=("$d"); done ;;
    esac
    mkdir -p "$work/$target"
    # New inputs go to the scratch directory (the first one); the others are only read.
    if "$exe" "$work/$target" "${dirs[@]}" -max_total_time="$seconds" -timeout=1 \
        -rss_limit_mb=2048 -max_len=65536 -dict="$root/fuzz/tiff.dict" \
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
