#!/usr/bin/env bash
# The plug-in's static checks: a clang build of the plug-in with warnings as errors
# (-Wall -Wextra -Wconversion), clang-tidy (bugprone-*, cert-*; see .clang-tidy for the two
# checks left out and why), cppcheck and the folder order of the plug-in's includes. Any finding
# fails the run, and so does a C++ file that .clang-format would lay out otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/check-includes.sh
tools/install-deps.sh host static
tools/check-format.sh
build=build/static
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DQUORVANE_BUILD_TESTS=OFF \
    -DQUORVANE_BUILD_HOST=OFF -DQUORVANE_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS=-Werror >/dev/null
# The extended decoders, reader and frame side too: no module is made of them yet.
cmake --build "$build" --target quorvane quorvane_codecs_extended quorvane_floor_tiff_extended \
    quorvane_floor_frame_extended
echo "static: clang build of the plug-in and the extended decoders, reader and frame side clean"

sources=$(ls plugin/*/*.cpp | grep -v _win32)
clang-tidy-14 -p "$build" --quiet $sources 2>/dev/null
echo "static: clang-tidy clean"

cppcheck --quiet --enable=warning,portability,performance --std=c++17 --inline-suppr \
    --error-exitcode=1 --suppress=missingIncludeSystem -Iplugin -I"$build/plugin/generated" \
    -DQUORVANE_BUILDING_PLUGIN -D__linux__ -D__x86_64__ -D__SSE2__ $sources
echo "static: cppcheck clean"
