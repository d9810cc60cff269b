#!/usr/bin/env bash
# Builds both packages: the Linux TGZ from the release preset and the Windows ZIP from the
# mingw64 cross build (stripped DLLs with their debug files beside them). Each holds both modules:
# the standard one and, in an extended/ folder of its own, the extended one. Prints where they
# are.
# Usage: tools/package.sh [linux|windows]...   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(linux windows)

made=()
for t in "${targets[@]}"; do
    case "$t" in
    linux) preset=release; groups=(host test) ;;
    windows) preset=mingw64; groups=(host test windows) ;;
    *) echo "unknown package '$t' (expected linux or windows)" >&2; exit 2 ;;
    esac
    tools/install-deps.sh "${groups[@]}"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "${QUORVANE_JOBS:-6}" --target quorvane quorvane_extended \
        quorvane-host
    # cpack prints the package's full path on its last line.
    made+=("$(cpack --preset "$preset" | sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p')")
done
printf 'package: %s\n' "${made[@]}"
