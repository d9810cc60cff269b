#!/usr/bin/env bash
# The benchmark's libtiff baseline, (b) of `quorvane-bench bench`, against the peers' harness's
# libtiff-fast in one process, interleaved round by round and pinned to one CPU: a table of
# medians per file and their ratio. Built with the harness's own source, read in place.
#
#   tools/baseline-check.sh [--cpu N] [FILE...]   (default: the harness's 26 images)
set -euo pipefail
cd "$(dirname "$0")/.."
anchors=${QUORVANE_ANCHORS:-../shared/bench-anchors}
cpu=5
if [ "${1:-}" = "--cpu" ]; then cpu=$2; shift 2; fi
[[ -f "$anchors/src/libtiff_fast.cpp" ]] || { echo "no harness at $anchors (set QUORVANE_ANCHORS)" >&2; exit 2; }
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
    images=build/anchor-images
    [[ -f "$images/MANIFEST.tsv" ]] || "$anchors/gen/make_images.sh" "$PWD/$images" >/dev/null
    files=("$images"/*.tif)
fi
out=build/baseline-check
mkdir -p "$out"
# -O3 for both, as the harness and the bench build their conversions.
g++ -std=c++17 -O3 -Wall -Wextra -I bench/import -I "$anchors/src" -o "$out/baseline_check" \
    bench/baseline/baseline_check.cpp bench/import/bench_libtiff.cpp "$anchors/src/libtiff_fast.cpp" -ltiff
taskset -c "$cpu" "$out/baseline_check" "${files[@]}"
