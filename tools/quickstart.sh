#!/usr/bin/env bash
# The main job on the bundled sample: build the plug-in and the reference host, then import
# samples/sample.tif through the plug-in and write it as out/sample.png.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh host
cmake -S . -B build/quickstart -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUORVANE_BUILD_TESTS=OFF -DQUORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build/quickstart
mkdir -p out
build/quickstart/host/cli/quorvane-host info samples/sample.tif
build/quickstart/host/cli/quorvane-host convert samples/sample.tif out/sample.png
echo "wrote out/sample.png"
