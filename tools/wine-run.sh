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
# A new prefix is made once, under a lock, before any program starts: programs started at once
# into a prefix that does not exist yet race Wine's own start-up of it (some exit 1 with "chdir
# to .../server-...: No such file or directory"). The services wineboot starts get /dev/null for
# their standard streams, so they hold no caller's pipe open. A marker says the prefix is made.
ready="$WINEPREFIX/.quorvane-prefix-made"
if [ ! -e "$ready" ]; then
    (
        flock 9
        if [ ! -e "$ready" ]; then
            "$wine64" wineboot -i </dev/null >/dev/null 2>&1 || {
                echo "wine-run.sh: cannot make the Wine prefix $WINEPREFIX" >&2
                exit 1
            }
            : >"$ready"
        fi
    ) 9>"$WINEPREFIX/.quorvane-prefix-lock"
fi
exec "$wine64" "$@"
