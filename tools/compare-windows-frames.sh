#!/usr/bin/env bash
# Converts the same TIFF files with the Linux quorvane-host and with quorvane-host.exe under
# Wine (each loading its own plug-in build; Linux serially, Windows with decode helpers) and
# compares the outcome file by file: the same files converted or refused with the same result,
# and every PAM image byte for byte.
#
# Usage: tools/compare-windows-frames.sh [LINUX_HOST [WINDOWS_HOST]]
#   defaults: build/release/host/cli/quorvane-host, build/mingw64/host/cli/quorvane-host.exe
# Inputs: the real corpus (in/ and out/ of QUORVANE_CORPUS, default ../shared/corpus/real)
# and a few files made with tiffcp from corpus files (big-endian and other compressions),
# when tiffcp is installed.
set -euo pipefail
cd "$(dirname "$0")/.."

linux_host=${1:-build/release/host/cli/quorvane-host}
windows_host=${2:-build/mingw64/host/cli/quorvane-host.exe}
corpus=${QUORVANE_CORPUS:-$PWD/../shared/corpus/real}
for f in "$linux_host" "$windows_host"; do
    [ -f "$f" ] || { echo "compare: $f is missing: build it first" >&2; exit 2; }
done
[ -d "$corpus/in" ] || { echo "compare: no corpus at $corpus" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qv-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Input sets: each one is converted into a folder of its own, as base names may repeat.
sets=(in out)
if command -v tiffcp >/dev/null; then
    mkdir -p "$work/src/generated"
    # A palette-free RGB, a grey and a bilevel corpus file, rewritten big-endian with every
    # compression tiffcp writes that the plug-in reads.
    for src in autotrim.tif a33.tif 32bpp-None.tiff; do
        [ -f "$corpus/in/$src" ] || continue
        stem=${src%.*}
        for c in none packbits lzw lzw:2; do
            out="$work/src/generated/$stem-${c/:/-p}-mm.tif"
            tiffcp -B -s -r 7 -c "$c" "$corpus/in/$src" "$out" 2>/dev/null || rm -f "$out"
        done
    done
    sets+=(generated)
fi

# The Linux build decodes serially, the Windows build with decode helpers (three threads per
# frame unless QUORVANE_WINDOWS_THREADS says otherwise): the same images either way.
windows_threads=${QUORVANE_WINDOWS_THREADS:-3}

convert() { # host, set, output dir, log[, format]
    local host=$1 set=$2 dir=$3 log=$4 format=${5:-pam} src
    src=$([ "$set" = generated ] && echo "$work/src/generated" || echo "$corpus/$set")
    mkdir -p "$dir"
    local files=("$src"/*)
    if [[ $host == *.exe ]]; then
        # Windows spelling (Wine's drive Z: is /): a leading slash would read as an option.
        local winfiles=("${files[@]/#/Z:}")
        winfiles=("${winfiles[@]//\//\\}")
        QUORVANE_THREADS=$windows_threads tools/wine-run.sh "$host" convert --format "$format" \
            --out-dir "Z:${dir//\//\\}" "${winfiles[@]}" </dev/null >"$log" 2>&1 || true
    else
        QUORVANE_THREADS=1 "$host" convert --format "$format" --out-dir "$dir" "${files[@]}" \
            </dev/null >"$log" 2>&1 || true
    fi
}

# One line per input: its base name and its outcome (the output size, or the refusal).
outcomes() { # log
    tr -d '\r' <"$1" | grep -E ' -> |: refused' |
        sed -E 's#^.*[/\\]([^/\\]+) -> .*\(([0-9]+ x [0-9]+)\)$#\1 ok \2#; s#^.*[/\\]([^/\\]+): refused, #\1 refused #' |
        sort
}

status=0
total=0
for set in "${sets[@]}"; do
    convert "$linux_host" "$set" "$work/linux/$set" "$work/linux-$set.log"
    convert "$windows_host" "$set" "$work/windows/$set" "$work/windows-$set.log"
    if ! diff <(outcomes "$work/linux-$set.log") <(outcomes "$work/windows-$set.log") \
        >"$work/outcomes.diff"; then
        echo "compare: $set: outcomes differ (< Linux, > Windows):"
        cat "$work/outcomes.diff"
        status=1
    fi
    n=$(outcomes "$work/linux-$set.log" | wc -l)
    [ "$n" -gt 0 ] || { echo "compare: $set: the Linux host converted nothing"; status=1; }
    same=yes
    if ! diff -r -q "$work/linux/$set" "$work/windows/$set"; then
        same=no
        status=1
    fi
    images=$(find "$work/linux/$set" -name '*.pam' | wc -l)
    echo "compare: $set: $n files, $images images, identical: $same"
    total=$((total + images))
done
# PNG: both builds frame the file themselves on the same zlib, so the files are the same bytes.
convert "$linux_host" in "$work/linux/png" "$work/linux-png.log" png
convert "$windows_host" in "$work/windows/png" "$work/windows-png.log" png
pngs=$(find "$work/linux/png" -name '*.png' | wc -l)
if [ "$pngs" -eq 0 ] || ! diff -r -q "$work/linux/png" "$work/windows/png"; then
    echo "compare: PNG: the builds wrote different files ($pngs from Linux)"
    status=1
else
    echo "compare: PNG: $pngs files, identical: yes"
fi
[ $status -eq 0 ] && echo "compare: Linux and Windows builds wrote the same $total images"
exit $status
