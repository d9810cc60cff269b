#!/usr/bin/env bash
# The shipped files as a user gets them: the package is made and unpacked into a fresh folder,
# and its two plug-ins and tool are held to what they may link and to the hardening they were
# built with. linux: the TGZ of the release build; the packaged tool is then run from there with a
# clean environment. windows: the ZIP of the mingw64 build (run under Wine by windows-leg.sh).
# Usage: tools/check-binaries.sh linux|windows
set -euo pipefail
cd "$(dirname "$0")/.."
leg=${1:?usage: tools/check-binaries.sh linux|windows}
status=0
fail() { echo "check-binaries: $*" >&2; status=1; }

case "$leg" in
linux) preset=release build=build/release ;;
windows) preset=mingw64 build=build/mingw64 ;;
*) echo "unknown leg '$leg' (expected linux or windows)" >&2; exit 2 ;;
esac
cmake --build --preset "$preset" --target quorvane quorvane_extended quorvane-host >/dev/null
package=$(cpack --preset "$preset" | sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p')
fresh=$(mktemp -d "${TMPDIR:-/tmp}/qv-binaries.XXXXXX")
trap 'rm -rf "$fresh"' EXIT
(cd "$fresh" && cmake -E tar xf "$package")
root=$(find "$fresh" -mindepth 1 -maxdepth 1 -type d | head -n 1)
[ -n "$(find "$root" -name 'quorvane-bench*')" ] && fail "quorvane-bench is in the package"
[ -f "$root/share/man/man1/quorvane-host.1" ] || fail "the man page is not in the package"

# Each name in $2 must be one of the allowed ones in $3.
only() {
    local what=$1 names=$2 allowed=$3 name
    for name in $names; do
        grep -qixF "$name" <<<"$allowed" || fail "$what links $name (allowed: ${allowed//$'\n'/ })"
    done
}

if [ "$leg" = linux ]; then
    tool=$root/bin/quorvane-host plugin=$root/lib/quorvane/libquorvane.so
    extended=$root/lib/quorvane/extended/libquorvane-extended.so
    [ -f "$extended" ] || fail "the extended plug-in is not in the package"
    [ -z "$(find "$root/lib/quorvane" -mindepth 1 -maxdepth 1 -name '*extended*.so')" ] ||
        fail "an extended plug-in is beside the standard one"
    runtimes=$'libstdc++.so.6\nlibm.so.6\nlibgcc_s.so.1\nlibc.so.6'
    needed() { readelf -dW "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
    only "the packaged tool" "$(needed "$tool")" "libz.so.1"$'\n'"$runtimes"
    only "the packaged plug-in" "$(needed "$plugin")" "$runtimes"
    # The extended one inflates through the distribution's zlib (libdeflate is linked in).
    only "the packaged extended plug-in" "$(needed "$extended")" "libz.so.1"$'\n'"$runtimes"
    # Each exports xImportEntry only.
    for f in "$plugin" "$extended"; do
        exported=$(nm -D --defined-only "$f" | awk '$2 ~ /^[TDBRW]$/ {print $3}')
        [ "$exported" = xImportEntry ] || fail "${f#"$root"/} exports: ${exported//$'\n'/ }"
    done
    # Outputs are read whole before they are searched: grep -q would end the pipe early.
    for f in "$tool" "$plugin" "$extended"; do
        name=${f#"$root"/}
        segments=$(readelf -lW "$f") dynamic=$(readelf -dW "$f") symbols=$(nm -D "$f")
        grep -q GNU_RELRO <<<"$segments" || fail "$name has no RELRO segment"
        grep -q 'BIND_NOW\|Flags:.* NOW' <<<"$dynamic" || fail "$name is not bound at load (BIND_NOW)"
        grep -q 'GNU_STACK.* RW ' <<<"$segments" || fail "$name has an executable stack"
        grep -q ' U __stack_chk_fail' <<<"$symbols" || fail "$name has no stack protection"
    done
    grep -q 'Type: *DYN' <<<"$(readelf -hW "$tool")" || fail "the tool is not position-independent"
    grep -q '_chk@' <<<"$(nm -D "$tool")" || fail "the tool has no fortified calls"
    # Started as a user starts it: from the unpacked folder, with no variable of ours set.
    out=$fresh/out.png
    grep -qF "plug-in" <<<"$(env -i PATH=/usr/bin:/bin "$tool" --version)" ||
        fail "the packaged tool did not start"
    env -i PATH=/usr/bin:/bin "$tool" convert samples/sample.tif "$out" >/dev/null &&
        [ "$(head -c 4 "$out" | tail -c 3)" = PNG ] || fail "the packaged tool did not convert the sample"
else
    tool=$root/bin/quorvane-host.exe plugin=$root/quorvane.dll
    extended=$root/extended/quorvane-extended.dll
    [ -f "$extended" ] || fail "the extended plug-in is not in the package"
    [ -f "$root/extended/quorvane-extended.dll.debug" ] || fail "the extended DLL's debug file is missing"
    objdump=x86_64-w64-mingw32-objdump
    imports() { "$objdump" -p "$1" | sed -n 's/^\s*DLL Name: //p'; }
    only "the packaged plug-in" "$(imports "$plugin")" $'KERNEL32.dll\nmsvcrt.dll'
    # zlib is linked in: the extended DLL imports only system DLLs too.
    only "the packaged extended plug-in" "$(imports "$extended")" $'KERNEL32.dll\nmsvcrt.dll'
    only "the packaged tool" "$(imports "$tool")" \
        $'KERNEL32.dll\nmsvcrt.dll\nSHELL32.dll\nVERSION.dll\nADVAPI32.dll\nUSER32.dll'
    for f in "$tool" "$plugin" "$extended"; do
        name=${f#"$root"/}
        headers=$("$objdump" -p "$f")
        for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
            grep -q "^\s*$flag" <<<"$headers" || fail "$name lacks $flag"
        done
    done
    # The tool's stack protection (libssp, linked in); the DLL has none, which would import
    # ADVAPI32.dll (its imports are checked above).
    grep -q '__stack_chk_fail' <<<"$(x86_64-w64-mingw32-nm build/mingw64/host/cli/quorvane-host.exe)" ||
        fail "the tool has no stack protection"
fi
[ "$status" -eq 0 ] && echo "check-binaries: the $leg package is as required"
exit "$status"
