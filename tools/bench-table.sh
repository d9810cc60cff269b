#!/usr/bin/env bash
# The import benchmark over the deterministic benchmark images, as one table: per file the
# median times of (a) the import through the plug-in, of it the plug-in's own part and the
# host's band-to-frame copies, (b) libtiff's strips plus the conversion a careful user writes,
# (c) libtiff's RGBA image and (d) a memcpy of the frame, the ratios (b)/(a) and (a)/(d), the
# goal for (b)/(a) and whether it is met (uncompressed and PackBits 8-bit images also meet it
# within 1.3 times the memcpy). The full report of
# `quorvane-bench bench` (min-max, MP/s, working memory) goes to DIR/bench-report.txt.
#
#   tools/bench-table.sh [rounds]        (default 7; images in build/bench-images)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-7}
dir=build/bench-images
tools/install-deps.sh host test
tools/make-bench-images.sh "$dir" >/dev/null
build/release/bench/import/quorvane-bench bench --rounds "$rounds" "$dir"/*.tif >"$dir/bench-report.txt"
awk '
    function goal(name) {
        if (name ~ /^bilevel/) return 1.0
        return 1.5
    }
    /^build/ { file = $1; sub(/:$/, "", file); sub(/.*\//, "", file); sub(/\.tif$/, "", file) }
    /\(a\) import  / { a = $3 }
    /\(a\) of it/ { own = $5; copy = $12 }
    /\(b\) libtiff s/ { b = $4 }
    /\(c\) libtiff R/ { c = $4 }
    /\(d\) memcpy/ { d = $3 }
    /\(b\)\/\(a\)/ {
        g = goal(file)
        near = (file !~ /^bilevel/ && file !~ /-lzw/ && $4 + 0 <= 1.3)
        ok = ($2 + 0 >= g || near) ? "yes" : "no"; if (ok == "no") missed++
        printf "| %s | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %s | %s | %.1f | %s |\n", file, a, own, copy, b, c, d, $2, $4, g, ok
    }
    BEGIN {
        print "| file | (a) | plug-in | fbufCopy | (b) | (c) | (d) | (b)/(a) | (a)/(d) | goal | met |"
        print "|---|---|---|---|---|---|---|---|---|---|---|"
    }
    END { printf "\n%d of the goals missed\n", missed + 0 }
' "$dir/bench-report.txt"
