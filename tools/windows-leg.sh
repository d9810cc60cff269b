#!/usr/bin/env bash
# The Windows leg: cross-build both DLLs, the host and the tests with mingw-w64 and run the tests
# (both modules') under Wine. Needs g++-mingw-w64-x86-64-posix, wine64 and wine (tools/install-deps.sh windows).
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
tools/install-deps.sh host test windows

cmake --preset mingw64 >/dev/null
cmake --build --preset mingw64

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
# Wine now and then fails to start a program at all (exit 1, no output); when that happens to a
# test program while CTest lists its tests, no test runs. Such a run is tried once more; a
# test that fails fails both times.
ctest_log=build/mingw64/ctest-output.log
ctest --preset mingw64 2>&1 | tee "$ctest_log" || status=$?
if [ "$status" -ne 0 ] && grep -q 'Error running test executable' "$ctest_log"; then
    echo "windows leg: Wine did not start a test program while listing tests; once more"
    status=0
    ctest --preset mingw64 || status=$?
fi

# The package as a user gets it: the ZIP unpacked into a fresh folder, the packaged tool run
# under Wine on the bundled sample without --plugin, so it must find the packaged DLL itself.
unset QUORVANE_PLUGIN
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/mingw64/CMakeCache.txt)
package=quorvane-$version-win64
rm -f "build/mingw64/$package.zip"
cpack --preset mingw64 >/dev/null
fresh=$(mktemp -d "${TMPDIR:-/tmp}/qv-package.XXXXXX")
(cd "$fresh" && cmake -E tar xf "$OLDPWD/build/mingw64/$package.zip")
winpath() { local p="Z:$1"; echo "${p//\//\\}"; } # Wine's drive Z: is /
check_package() {
    local root=$fresh/$package f info versions
    for f in quorvane.dll quorvane.dll.debug extended/quorvane-extended.dll \
        extended/quorvane-extended.dll.debug bin/quorvane-host.exe share/doc/quorvane/README.md \
        share/doc/quorvane/LICENSE share/doc/quorvane/CHANGELOG.md \
        share/doc/quorvane/THIRD-PARTY-NOTICES; do
        [ -f "$root/$f" ] || { echo "package: $f missing from $package.zip" >&2; return 1; }
    done
    # The DLLs the tests checked are the ones packaged.
    cmp -s build/mingw64/plugin/quorvane.dll "$root/quorvane.dll" ||
        { echo "package: the packaged DLL differs from the tested one" >&2; return 1; }
    cmp -s build/mingw64/plugin/quorvane-extended.dll "$root/extended/quorvane-extended.dll" ||
        { echo "package: the packaged extended DLL differs from the tested one" >&2; return 1; }
    info=$(cd "$root" && "$OLDPWD/tools/wine-run.sh" bin/quorvane-host.exe info \
        "$(winpath "$OLDPWD/samples/sample.tif")" </dev/null 2>&1 | tr -d '\r')
    grep -q 'resultOk (0)' <<<"$info" && grep -q '480 x 270, depth 24' <<<"$info" ||
        { echo "package: the packaged tool did not import the sample:"$'\n'"$info" >&2; return 1; }
    versions=$(cd "$root" && "$OLDPWD/tools/wine-run.sh" bin/quorvane-host.exe --version \
        </dev/null 2>&1 | tr -d '\r')
    grep -qxF "quorvane-host $version" <<<"$versions" &&
        grep -qixF "plug-in $version $(winpath "$root/quorvane.dll")" <<<"$versions" ||
        { echo "package: --version printed:"$'\n'"$versions" >&2; return 1; }
    echo "package: $package.zip runs from a fresh folder"
}
check_package || status=1
tools/check-binaries.sh windows || status=1
rm -rf "$fresh"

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
