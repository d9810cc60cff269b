#!/usr/bin/env bash
# The single-frame time of the import with decode helpers at 1, 2, 4, 8 and all hardware
# threads (QUORVANE_THREADS), from quorvane-bench bench's (h) column, as a markdown table of
# medians in ms. Usage: tools/thread-scaling.sh [--rounds N] FILE... (default: the LZW and
# PackBits benchmark images, made first).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=7
if [ "${1:-}" = "--rounds" ]; then rounds=$2; shift 2; fi
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
    tools/make-bench-images.sh build/bench-images >/dev/null
    files=(build/bench-images/*-lzw*.tif build/bench-images/*-packbits*.tif)
fi
cmake --build --preset release --target quorvane-bench quorvane >/dev/null
tool=build/release/bench/import/quorvane-bench
all=$(nproc)
counts=(1 2 4 8 "$all")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for n in "${counts[@]}"; do
    QUORVANE_THREADS=$n "$tool" bench --rounds "$rounds" "${files[@]}" |
        awk '/^[^ ].*: [0-9]+ x [0-9]+/ { file = $1; sub(/:$/, "", file); n = split(file, p, "/");
                                         file = p[n]; sub(/\.tif$/, "", file) }
             /\(h\) import, helpers/ { print file, $4 }' >"$out/$n"
done
printf '| file |'; for n in "${counts[@]}"; do printf ' %s |' "$n"; done; printf ' 1 / %s |\n' "$all"
printf '|---|'; for _ in "${counts[@]}"; do printf -- '---|'; done; printf -- '---|\n'
while read -r file first; do
    printf '| %s |' "$file"
    last=$first
    for n in "${counts[@]}"; do
        last=$(awk -v f="$file" '$1 == f { print $2 }' "$out/$n")
        printf ' %s |' "$last"
    done
    awk -v a="$first" -v b="$last" 'BEGIN { printf " %.2f |\n", a / b }'
done <"$out/1"
echo "threads per frame (QUORVANE_THREADS) across; medians of $rounds rounds in ms; load: $(cut -d' ' -f1-3 /proc/loadavg) on $all threads"
