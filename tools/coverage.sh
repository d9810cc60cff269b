#!/usr/bin/env bash
# Line and branch coverage of the plug-in's sources (plugin/) as built on Linux, from every test
# and every fuzz replay (the seeds, the regressions and the real corpus: the replay.* tests).
# Builds the coverage preset (g++ --coverage, no optimisation), clears old counts, runs ctest,
# then reports with gcovr in three parts:
#   portable      plugin/ less the two below: the figure docs/coverage.md gives;
#   cpu-specific  code in #if blocks on a processor macro (the SSE2/SSSE3/AVX2 rows): which of
#                 these run depends on the machine, so they never move the portable figure;
#   win32         plugin/platform/platform_win32.cpp and _WIN32 blocks, which Linux does not
#                 compile: measured in a second build, the mingw64 preset with --coverage, whose
#                 tests run under Wine (their counts land beside the objects, through drive Z:).
# Usage: tools/coverage.sh [-j jobs] [--no-build] [--linux-only] [--fuzz-corpora DIR]
#   --linux-only        skips the Windows build (the win32 part is then only counted).
#   --fuzz-corpora DIR  also replays DIR/<target> for each fuzz target that has one (for
#                       example build/fuzz-campaign/corpus after tools/fuzz-campaign.sh).
# Writes build/coverage/report/: summary.txt (the three parts and a table by folder),
# uncovered.txt (every line no input reaches, with its text, by part), coverage.json and
# coverage-win32.json (gcovr), index.html (annotated sources of the Linux build) and the ctest
# logs. Exits non-zero when a test failed (the report is still written) or when portable line
# coverage falls below QUORVANE_COVERAGE_MIN (default 0: off).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=6
build=1
windows=1
corpora=""
while [ $# -gt 0 ]; do
    case "$1" in
    -j) jobs=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    --linux-only) windows=0; shift ;;
    --fuzz-corpora) corpora=$(cd "$2" && pwd); shift 2 ;;
    *) echo "usage: tools/coverage.sh [-j jobs] [--no-build] [--linux-only] [--fuzz-corpora DIR]" >&2
       exit 2 ;;
    esac
done
start=$(date +%s)
bdir=build/coverage
wdir=build/coverage-mingw64
out=$bdir/report

tools/install-deps.sh host test coverage
[ "$windows" = 0 ] || tools/install-deps.sh windows
if [ "$build" = 1 ]; then
    cmake --preset coverage >/dev/null
    cmake --build --preset coverage -j "$jobs"
fi
# Counts add up across runs: start from nothing so the figure is this run's.
find "$bdir" -name '*.gcda' -delete
rm -rf "$out"
mkdir -p "$out"

status=0
ctest --preset coverage -j "$jobs" >"$out/ctest.log" 2>&1 || status=$?
tail -n 3 "$out/ctest.log"
if [ -n "$corpora" ]; then
    for target in "$bdir"/fuzz/fuzz_*; do
        name=$(basename "$target")
        if [ ! -x "$target" ] || [ ! -d "$corpora/$name" ]; then continue; fi
        echo "replaying $corpora/$name"
        "$target" "$corpora/$name" >>"$out/replay.log" 2>&1 || status=$?
    done
fi
echo "coverage: tests done in $(( $(date +%s) - start )) s"

# Each plug-in source is compiled twice (the shipped module and the seam build); gcovr merges
# the two object sets' counts per source line. Branches: those gcov marks as the compiler's own
# exception-unwinding edges say nothing about the source and are left out; CMake's compiler
# probes are not searched. One gcov at a time: gcovr 5.2 in parallel hangs on a parse error.
gcovr --root "$root" --object-directory "$root/$bdir" --filter "$root/plugin/" \
    --gcov-executable gcov \
    --exclude-unreachable-branches --exclude-throw-branches \
    --exclude-directories "$root/$bdir/CMakeFiles" \
    --json "$out/coverage.json" --html-details "$out/index.html" "$root/$bdir" >/dev/null

# The Windows build: the mingw64 preset's settings with --coverage, in a folder of its own (the
# toolchain's -static must be given again, as setting the flags replaces it). Counters are
# updated atomically in both builds: the decode helpers and the race tests would otherwise
# leave counts that disagree (gcov then reports negative branch counts). The cross compiler's
# own gcov reads its data.
wjson=""
if [ "$windows" = 1 ]; then
    wstart=$(date +%s)
    if [ "$build" = 1 ]; then
        cmake --preset mingw64 -B "$wdir" -DCMAKE_BUILD_TYPE=Debug \
            "-DCMAKE_C_FLAGS=--coverage -fprofile-update=atomic" \
            "-DCMAKE_CXX_FLAGS=--coverage -fprofile-update=atomic" \
            "-DCMAKE_EXE_LINKER_FLAGS=-static --coverage" \
            "-DCMAKE_SHARED_LINKER_FLAGS=-static --coverage" \
            "-DCMAKE_MODULE_LINKER_FLAGS=-static --coverage" >/dev/null
        cmake --build "$wdir" -j "$jobs"
    fi
    find "$wdir" -name '*.gcda' -delete
    # A prefix of its own, made before the tests (as the Windows leg does).
    export WINEPREFIX="$root/$wdir/wineprefix" WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
    unset DISPLAY WAYLAND_DISPLAY
    mkdir -p "$WINEPREFIX"
    wineserver=/usr/lib/wine/wineserver64
    [ -x "$wineserver" ] || wineserver=$(command -v wineserver)
    "$wineserver" -p30 </dev/null >/dev/null 2>&1
    tools/wine-run.sh wineboot -i </dev/null >/dev/null 2>&1
    # The shipped DLL's size cap is for the optimised build, not an instrumented one. Wine now
    # and then fails to start a program while CTest lists its tests: such a run is tried once
    # more, as in the Windows leg.
    wtests() {
        (cd "$wdir" && ctest -j "$jobs" -E '^DllImage\.ShippedDllCarriesNoDebugInformation') \
            >"$out/ctest-win32.log" 2>&1
    }
    if ! wtests; then
        if grep -q 'Error running test executable' "$out/ctest-win32.log"; then
            find "$wdir" -name '*.gcda' -delete
            wtests || status=$?
        else
            status=1
        fi
    fi
    tail -n 3 "$out/ctest-win32.log"
    "$wineserver" -k </dev/null >/dev/null 2>&1 || true
    wjson=$out/coverage-win32.json
    gcovr --root "$root" --object-directory "$root/$wdir" --filter "$root/plugin/" \
        --gcov-executable x86_64-w64-mingw32-gcov-posix \
        --exclude-unreachable-branches --exclude-throw-branches \
        --exclude-directories "$root/$wdir/CMakeFiles" --exclude-directories "$WINEPREFIX" \
        --json "$wjson" "$root/$wdir" >/dev/null
    echo "coverage: Windows build and tests in $(( $(date +%s) - wstart )) s"
fi

python3 - "$root" "$out" "$wjson" <<'PY'
import json, os, re, sys
from collections import defaultdict

root, out, wjson = sys.argv[1], sys.argv[2], sys.argv[3]
cpu_macro = re.compile(r"QUORVANE_X86_SIMD|__SSE|__AVX|__x86_64__|__i386__|__aarch64__|__ARM_NEON")
win_macro = re.compile(r"_WIN32")
cache = {}

def regions(rel):
    """Per line of a source: 'cpu' or 'win32' inside an #if branch on such a macro, else None."""
    if rel in cache:
        return cache[rel]
    tags, stack = [], []
    whole = "win32" if os.path.basename(rel) == "platform_win32.cpp" else None
    text = open(os.path.join(root, rel), encoding="utf-8").read().split("\n")
    for line in text:
        m = re.match(r"#\s*(if|ifdef|ifndef|elif|else|endif)\b(.*)", line.strip())
        if m:
            kw, cond = m.groups()
            if kw in ("if", "ifdef", "ifndef"):
                tag = "cpu" if cpu_macro.search(cond) else "win32" if win_macro.search(cond) else None
                stack.append(tag)
            elif kw in ("elif", "else") and stack:
                stack[-1] = None  # the other branch is the portable (or POSIX) one
            elif kw == "endif" and stack:
                stack.pop()
            tags.append(whole)
            continue
        tags.append(whole or next((t for t in reversed(stack) if t), None))
    cache[rel] = (tags, text)
    return cache[rel]

names = {None: "portable", "cpu": "cpu-specific", "win32": "win32"}
parts = {n: [0, 0, 0, 0] for n in names.values()}  # lines, covered, branches, taken
folders = defaultdict(lambda: [0, 0, 0, 0])
uncovered = defaultdict(list)

floor_path = re.compile(r"^build/[^/]+/plugin/floors/([^/]+)/\1/(.*)$")
merged = {}  # (source, line) -> [count, branches, taken, part, text]

def add(path, want):
    """Takes the lines of one gcovr report whose part is in want. A header reached through a
    floor's include root (build/<preset>/plugin/floors/<folder>/<folder>/...) is the same source
    as plugin/<folder>/...: its counts are merged with it, line by line."""
    for f in sorted(json.load(open(path))["files"], key=lambda f: f["file"]):
        rel = os.path.relpath(os.path.join(root, f["file"]), root)
        m = floor_path.match(rel)
        if m:
            rel = f"plugin/{m.group(1)}/{m.group(2)}"
        tags, text = regions(rel)
        for line in f["lines"]:
            if line.get("gcovr/noncode"):
                continue
            n = line["line_number"]
            part = names[tags[n - 1] if n - 1 < len(tags) else None]
            if part not in want:
                continue
            br = line.get("branches", [])
            row = merged.setdefault((rel, n), [0, 0, 0, part, text[n - 1].strip()])
            row[0] = max(row[0], line["count"])
            row[1] = max(row[1], len(br))
            row[2] = max(row[2], sum(b["count"] > 0 for b in br))

def tally():
    for (rel, n), (count, branches, taken, part, text) in sorted(merged.items()):
        row = [1, int(count > 0), branches, taken]
        for target in [parts[part]] + ([folders[os.path.dirname(rel)]] if part == "portable" else []):
            for i in range(4):
                target[i] += row[i]
        if count == 0:
            uncovered[part].append(f"{rel}:{n}: {text}")

add(os.path.join(out, "coverage.json"), {"portable", "cpu-specific"})
if wjson:
    add(wjson, {"win32"})
else:
    # Not built: its code lines only, to show what the figure leaves out.
    for dirpath, _, files in os.walk(os.path.join(root, "plugin")):
        for name in files:
            if name.endswith((".cpp", ".h")):
                rel = os.path.relpath(os.path.join(dirpath, name), root)
                tags, text = regions(rel)
                parts["win32"][0] += sum(1 for t, g in zip(text, tags) if g == "win32" and
                                         t.strip() and not t.strip().startswith(("//", "#")))
tally()

def pct(a, b):
    return f"{100.0 * a / b:6.2f} %" if b else "      -  "

report = ["part            lines  covered  line cov.  branches  taken  branch cov."]
for name, (lines, hit, br, taken) in parts.items():
    if name == "win32" and not wjson:
        report.append(f"{name:<14} {lines:6}  (not measured: --linux-only; code lines counted)")
        continue
    report.append(f"{name:<14} {lines:6} {hit:8} {pct(hit, lines)} {br:9} {taken:6} {pct(taken, br)}")
report += ["", "portable, by folder"]
for d in sorted(folders):
    lines, hit, br, taken = folders[d]
    report.append(f"  {d:<18} {lines:6} {hit:6} {pct(hit, lines)} {br:7} {taken:6} {pct(taken, br)}")
text = "\n".join(report) + "\n"
open(os.path.join(out, "summary.txt"), "w").write(text)
with open(os.path.join(out, "uncovered.txt"), "w") as u:
    for part in names.values():
        u.write(f"# {part}: {len(uncovered[part])} lines no input reaches\n")
        u.write("".join(l + "\n" for l in uncovered[part]))
print(text, end="")
lines, hit = parts["portable"][:2]
open(os.path.join(out, "portable-line-percent"), "w").write(f"{100.0 * hit / max(lines, 1):.2f}\n")
PY

echo "coverage: report in $out (summary.txt, uncovered.txt, index.html); $(( $(date +%s) - start )) s in all"
min=${QUORVANE_COVERAGE_MIN:-0}
got=$(cat "$out/portable-line-percent")
if awk -v g="$got" -v m="$min" 'BEGIN { exit !(g < m) }'; then
    echo "coverage: portable line coverage $got % is below $min %" >&2
    status=1
fi
[ "$status" = 0 ] || echo "coverage: a test or replay failed (see $out/ctest.log)" >&2
exit "$status"
