#!/usr/bin/env bash
# The row converter's forms in the peers' harness: the probe module held to each form through
# the QUORVANE_BENCH_CONVERTER setting of quorvane-bench worker (the plug-in reads no setting),
# beside the shipped module (`ours`, the form this CPU runs) and libtiff-fast. Runs
# tools/bench-anchors.sh with one worker per form, then prints the plug-in's own part (the
# workers' plugin_ms) per form as a ratio to libtiff-fast's whole decode.
#
#   bench/converter_forms.sh [--cpu N] [--rounds N] [more harness options, e.g. --only bilevel]
set -euo pipefail
cd "$(dirname "$0")/.."
worker="$PWD/build/release/bench/import/quorvane-bench worker"
worker+=" --plugin $PWD/build/release/plugin/libquorvane_probe.so"
forms=(portable ssse3 avx2 avx512)
workers=()
for form in "${forms[@]}"; do
    workers+=(--worker "$form=env QUORVANE_BENCH_CONVERTER=$form $worker")
done
tools/bench-anchors.sh "$@" "${workers[@]}"
echo
echo "## The plug-in's own part per converter form (ratio to libtiff-fast)"
echo
awk -F'|' -v forms="ours ${forms[*]}" '
    function trim(s) { gsub(/^ +| +$/, "", s); return s }
    NF > 9 && trim($3) == "libtiff-fast" { fast[trim($2)] = trim($6); order[++n] = trim($2) }
    NF > 9 && trim($10) ~ /plugin_ms=/ {
        own = $10; sub(/.*plugin_ms=/, "", own); sub(/ .*/, "", own)
        part[trim($2), trim($3)] = own
    }
    END {
        count = split(forms, names, " ")
        header = "| image"; rule = "|---"
        for (k = 1; k <= count; ++k) { header = header " | " names[k]; rule = rule "|---" }
        print header " |"; print rule "|"
        for (i = 1; i <= n; ++i) {
            image = order[i]; line = "| " image
            for (k = 1; k <= count; ++k) {
                own = part[image, names[k]]
                line = line (own > 0 ? sprintf(" | %.2f", fast[image] / own) : " | -")
            }
            print line " |"
        }
    }' build/anchors/anchors.md
