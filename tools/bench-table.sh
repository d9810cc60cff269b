#!/usr/bin/env bash
# The import benchmark over the deterministic benchmark images, as one table: per file the
# median times of (a) the import through the plug-in, (b) libtiff's strips plus a plain
# B,G,R,A conversion, (c) libtiff's RGBA image and (d) a memcpy of the frame, the ratios
# (b)/(a) and (a)/(d), the goal for (b)/(a) and whether it is met. The full report of
# `quorvane-host bench` (min-max, MP/s, working memory) goes to DIR/bench-report.txt.
#
#   tools/bench-table.sh [rounds]        (default 7; images in build/bench-images)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-7}
dir=build/bench-images
tools/install-deps.sh host test
tools/make-bench-images.sh "$dir" >/dev/null
build/release/host/cli/quorvane-host bench --rounds "$rounds" "$dir"/*.tif >"$dir/bench-report.txt"
awk '
    function goal(name) {
        if (name ~ /-mh-/) return 1.0
        if (name ~ /-lzw/) return 1.2
        return 1.5
    }
    /^build/ { file = $1; sub(/:$/, "", file); sub(/.*\//, "", file); sub(/\.tif$/, "", file) }
    /\(a\) import  / { a = $3 }
    /\(b\) libtiff s/ { b = $4 }
    /\(c\) libtiff R/ { c = $4 }
    /\(d\) memcpy/ { d = $3 }
    /\(b\)\/\(a\)/ {
        g = goal(file); ok = ($2 + 0 >= g) ? "yes" : "no"; if (ok == "no") missed++
        printf "| %s | %.1f | %.1f | %.1f | %.1f | %s | %s | %.1f | %s |\n", file, a, b, c, d, $2, $4, g, ok
    }
    BEGIN {
        print "| file | (a) | (b) | (c) | (d) | (b)/(a) | (a)/(d) | goal | met |"
        print "|---|---|---|---|---|---|---|---|---|"
    }
    END { printf "\n%d of the goals missed\n", missed + 0 }
' "$dir/bench-report.txt"
