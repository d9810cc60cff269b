#!/usr/bin/env bash
# The peers' benchmark harness (a folder of its own, read-only here) with the plug-in as one more
# peer, `ours`: the harness is built out of tree in build/anchors, its 26 images are made once in
# build/anchor-images, and the plug-in answers through `quorvane-bench worker` beside the libtiff
# fast path behind the same worker protocol. Prints the harness's report; its last table,
# "Side by side", sets our plug-in beside libtiff-fast, the best other peer and the limits.
#
#   tools/bench-anchors.sh [--cpu N] [--rounds N] [more harness options, e.g. --only _II]
#
# The harness's own dependencies (FFmpeg, libvips, OpenImageIO, GraphicsMagick, the photo used
# as source): run its deps.sh as root first (deps.sh --minimal for the fewer peers).
set -euo pipefail
cd "$(dirname "$0")/.."
anchors=${QUORVANE_ANCHORS:-../shared/bench-anchors}
build=build/anchors
images=build/anchor-images
cpu=5
rounds=9
args=()
while (($#)); do
    case "$1" in
    --cpu) cpu=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    *) args+=("$1"); shift ;;
    esac
done
[[ -f "$anchors/CMakeLists.txt" ]] || { echo "no harness at $anchors (set QUORVANE_ANCHORS)" >&2; exit 2; }
cmake --preset release >/dev/null
cmake --build --preset release -j 4 --target quorvane quorvane-bench >/dev/null
cmake -S "$anchors" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 4 >/dev/null
[[ -f "$images/MANIFEST.tsv" ]] || "$anchors/gen/make_images.sh" "$PWD/$images" >/dev/null
"$build/bench" --images "$images" --cpu "$cpu" --rounds "$rounds" --warmup 2 \
    --ours "$PWD/build/release/bench/import/quorvane-bench worker" \
    --worker "libtiff-worker=$PWD/$build/bench_worker_libtiff" \
    --csv "$build/samples.csv" --md "$build/anchors.md" "${args[@]}"
# The plug-in's own part (the import less the host's band-to-frame copies, from the worker's
# plugin_ms) beside the whole import, both against libtiff-fast.
echo
echo "## The plug-in beside libtiff-fast: whole import and own part (ms median, ratio)"
echo
echo "| image | libtiff-fast | ours, whole | whole ratio | ours, own part | own part ratio |"
echo "|---|---|---|---|---|---|"
awk -F'|' '
    function trim(s) { gsub(/^ +| +$/, "", s); return s }
    NF > 9 && trim($3) == "libtiff-fast" { fast[trim($2)] = trim($6) }
    NF > 9 && trim($3) == "ours" {
        image = trim($2); whole = trim($6); note = $10
        own = note; sub(/.*plugin_ms=/, "", own); sub(/ .*/, "", own)
        if (image in fast && whole > 0 && own > 0)
            printf "| %s | %s | %s | %.2f | %s | %.2f |\n", image, fast[image], whole,
                fast[image] / whole, own, fast[image] / own
    }' "$build/anchors.md"
