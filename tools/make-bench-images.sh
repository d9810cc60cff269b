#!/usr/bin/env bash
# Writes the benchmark images into DIR (default build/bench-images) with the release build's
# make-bench-images: the same bytes on every run. Then, for example:
#   build/release/bench/import/quorvane-bench bench build/bench-images/*.tif
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/bench-images}
cmake --preset release >/dev/null
cmake --build --preset release --target make-bench-images quorvane-bench quorvane >/dev/null
mkdir -p "$dir"
build/release/bench/import/make-bench-images "$dir"
