# Sourced by fuzz-smoke.sh and fuzz-campaign.sh, with root set to the project: the fuzz build,
# the inputs each target starts from, and the limits every run keeps.
# Environment: QUORVANE_FUZZ_BUILD (build directory, default build/fuzz),
#              QUORVANE_CORPUS (the real corpus, read in place; default ../shared/corpus/real).
build=${QUORVANE_FUZZ_BUILD:-$root/build/fuzz}
corpus=${QUORVANE_CORPUS:-$root/../shared/corpus/real}

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake --preset fuzz -B "$build" >/dev/null
fi
ninja -C "$build" -j4 >/dev/null

# Any crash, leak, input slower than 1 s or memory blow-up is a finding.
fuzz_limits=(-timeout=1 -rss_limit_mb=2048 -max_len=65536 -dict="$root/fuzz/tiff.dict")

# fuzz_inputs TARGET: sets `inputs` to its seeds, its regression inputs and, for the targets
# that read whole files, the real corpus.
fuzz_inputs() {
    inputs=()
    local d
    for d in "$root/fuzz/seeds/$1" "$root/fuzz/regressions/$1"; do
        [ -d "$d" ] && inputs+=("$d")
    done
    case $1 in
        fuzz_plugin|fuzz_directory|fuzz_libtiff_diff|fuzz_extended_block)
            for d in "$corpus/in" "$corpus/out"; do [ -d "$d" ] && inputs+=("$d"); done ;;
    esac
    return 0
}
