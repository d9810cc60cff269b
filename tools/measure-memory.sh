#!/usr/bin/env bash
# Peak resident memory of quorvane-host convert (GNU time's maximum resident set size), in MB of
# 10^6 bytes:
#   - one 8192 x 8192 RGBA LZW image (a 268 MB frame; make-bench-images --large) to PNG and PAM;
#   - a batch of four 126-byte files that each claim a 16384 x 16384 gray frame (1074 MB) at
#     -j 4, with the default memory budget and with --memory-mib 2048 (when the tool has it).
# It times nothing. Run it on an older build's tool to get the figures before a change:
#   tools/measure-memory.sh [HOST_TOOL]      default build/release/host/cli/quorvane-host
# The image is made by the release build's make-bench-images; the outputs go to a temporary
# folder, removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${1:-build/release/host/cli/quorvane-host}
[ -x /usr/bin/time ] || { echo "measure-memory: needs GNU time (/usr/bin/time)" >&2; exit 2; }
cmake --preset release >/dev/null
cmake --build --preset release --target make-bench-images quorvane-host quorvane >/dev/null
[ -x "$tool" ] || { echo "measure-memory: no tool at $tool" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qv-memory.XXXXXX")
trap 'rm -rf "$work"' EXIT
image=$(build/release/bench/import/make-bench-images --large "$work")

# A little-endian TIFF: 16384 x 16384, 8-bit gray, one PackBits strip of four no-op bytes.
claim() {
    local entries='\x00\x01\x04\x00\x01\x00\x00\x00\x00\x40\x00\x00'
    entries+='\x01\x01\x04\x00\x01\x00\x00\x00\x00\x40\x00\x00'
    entries+='\x02\x01\x03\x00\x01\x00\x00\x00\x08\x00\x00\x00'
    entries+='\x03\x01\x03\x00\x01\x00\x00\x00\x05\x80\x00\x00'
    entries+='\x06\x01\x03\x00\x01\x00\x00\x00\x01\x00\x00\x00'
    entries+='\x11\x01\x04\x00\x01\x00\x00\x00\x08\x00\x00\x00'
    entries+='\x15\x01\x03\x00\x01\x00\x00\x00\x01\x00\x00\x00'
    entries+='\x16\x01\x04\x00\x01\x00\x00\x00\x00\x40\x00\x00'
    entries+='\x17\x01\x04\x00\x01\x00\x00\x00\x04\x00\x00\x00'
    printf "II*\\x00\\x0c\\x00\\x00\\x00\\x80\\x80\\x80\\x80\\x09\\x00${entries}\\x00\\x00\\x00\\x00" >"$1"
}
claims=()
for i in 1 2 3 4; do
    claim "$work/claim$i.tif"
    claims+=("$work/claim$i.tif")
done

peak() { # label, arguments...
    local label=$1
    shift
    /usr/bin/time -o "$work/time" -f '%M' "$tool" convert -q "$@" >/dev/null 2>&1 || true
    awk -v label="$label" '{ printf "| %s | %.1f |\n", label, $1 * 1.024 / 1000 }' "$work/time"
}

echo "| case | peak MB |"
echo "|---|---|"
peak "8192 x 8192 RGBA to PNG" "$image" "$work/large.png"
peak "8192 x 8192 RGBA to PAM" "$image" "$work/large.pam"
rm -f "$work/large.png" "$work/large.pam"
peak "4 claims of 16384 x 16384, -j 4" -j 4 --out-dir "$work/batch" "${claims[@]}"
if "$tool" convert --help 2>&1 | grep -q -- --memory-mib; then
    rm -rf "$work/batch"
    peak "4 claims of 16384 x 16384, -j 4 --memory-mib 2048" -j 4 --memory-mib 2048 \
        --out-dir "$work/batch" "${claims[@]}"
fi
