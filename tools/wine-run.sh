#!/bin/sh
# Runs a Windows program under 64-bit Wine, headless and non-interactive. Used as CTest's
# cross-compiling emulator, so it must work from any shell without prior exports.
set -e
: "${WINEPREFIX:=${TMPDIR:-/tmp}/quorvane-wineprefix-$(id -u)}"
export WINEPREFIX
mkdir -p "$WINEPREFIX"
export WINEDEBUG=-all
# winedbg=d matters most: with the debugger enabled a crashing program exits 0.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
unset DISPLAY WAYLAND_DISPLAY
wine64=/usr/lib/wine/wine64
if [ ! -x "$wine64" ]; then
    wine64=$(command -v wine64 || command -v wine) || {
        echo "wine-run.sh: no 64-bit Wine found" >&2
        exit 127
    }
fi
exec "$wine64" "$@"
