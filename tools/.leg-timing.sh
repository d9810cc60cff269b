#!/usr/bin/env bash
# The Windows leg: cross-build the DLL, the host and the tests with mingw-w64 and run the tests
# under Wine. Needs g++-mingw-w64-x86-64-posix, wine64 and wine (tools/install-deps.sh windows).
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
tools/install-deps.sh host test windows

cmake --preset mingw64 >/dev/null
cmake --build --preset mingw64 -- -k 0 || true

# A prefix of our own (about 700 MB), made before the tests. The server and the services that
# wineboot starts get /dev/null for their standard streams: started by a test instead, they
# would hold CTest's output pipes open and every test would wait for them to exit.
export WINEPREFIX="${WINEPREFIX:-$PWD/build/mingw64/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
"$wineserver" -p30 </dev/null >/dev/null 2>&1
tools/wine-run.sh wineboot -i </dev/null >/dev/null 2>&1

status=0
ctest --preset mingw64 || status=$?

# The same files through the Linux build and the Windows build must give the same images.
linux_host=${QUORVANE_LINUX_HOST:-build/release/host/cli/quorvane-host}
if [ ! -x "$linux_host" ] && [ -z "${QUORVANE_LINUX_HOST:-}" ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release --target quorvane-host quorvane
fi
tools/compare-windows-frames.sh "$linux_host" build/mingw64/host/cli/quorvane-host.exe || status=$?
"$wineserver" -k </dev/null >/dev/null 2>&1 || true
echo "windows leg: $(( $(date +%s) - start )) s"
exit "$status"
