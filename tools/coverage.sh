#!/usr/bin/env bash
# Line and branch coverage of the plug-in's sources (plugin/) as built on Linux, from every test
# and every fuzz replay (the seeds, the regressions and the real corpus: the replay.* tests).
# Builds the coverage preset (g++ --coverage, no optimisation), clears old counts, runs ctest,
# then reports with gcovr in three parts:
#   portable      plugin/ less the two below: the figure docs/coverage.md gives;
#   cpu-specific  code in #if blocks on a processor macro (the SSE2/SSSE3/AVX2 rows): which of
#                 these run depends on the machine, so they never move the portable figure;
#   win32         plugin/platform/platform_win32.cpp and _WIN32 blocks: not compiled here, only
#                 counted (the Windows leg runs them under Wine).
# Usage: tools/coverage.sh [-j jobs] [--no-build] [--fuzz-corpora DIR]
#   --fuzz-corpora DIR  also replays DIR/<target> for each fuzz target that has one (for
#                       example build/fuzz-campaign/corpus after tools/fuzz-campaign.sh).
# Writes build/coverage/report/: summary.txt (the three parts and a table by folder),
# uncovered.txt (every portable line no input reaches, with its text), coverage.json (gcovr)
# and index.html (annotated sources). Exits non-zero when a test failed (the report is still
# written) or when portable line coverage falls below QUORVANE_COVERAGE_MIN (default 0: off).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=6
build=1
corpora=""
while [ $# -gt 0 ]; do
    case "$1" in
    -j) jobs=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    --fuzz-corpora) corpora=$(cd "$2" && pwd); shift 2 ;;
    *) echo "usage: tools/coverage.sh [-j jobs] [--no-build] [--fuzz-corpora DIR]" >&2; exit 2 ;;
    esac
done
start=$(date +%s)
bdir=build/coverage
out=$bdir/report

tools/install-deps.sh host test coverage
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
        [ -x "$target" ] && [ -d "$corpora/$name" ] || continue
        echo "replaying $corpora/$name"
        "$target" "$corpora/$name" >>"$out/replay.log" 2>&1 || status=$?
    done
fi
echo "coverage: tests done in $(( $(date +%s) - start )) s"

# Each plug-in source is compiled twice (the shipped module and the seam build); gcovr merges
# the two object sets' counts per source line. Branches: those gcov marks as the compiler's own
# exception-unwinding edges say nothing about the source and are left out; CMake's compiler
# probes are not searched.
gcovr --root "$root" --object-directory "$root/$bdir" --filter "$root/plugin/" \
    --gcov-executable gcov-12 -j "$jobs" \
    --exclude-unreachable-branches --exclude-throw-branches \
    --exclude-directories "$root/$bdir/CMakeFiles" \
    --json "$out/coverage.json" --html-details "$out/index.html" "$root/$bdir" >/dev/null

python3 - "$root" "$out" <<'PY'
import json, os, re, sys
from collections import defaultdict

root, out = sys.argv[1], sys.argv[2]
data = json.load(open(os.path.join(out, "coverage.json")))
cpu_macro = re.compile(r"QUORVANE_X86_SIMD|__SSE|__AVX|__x86_64__|__i386__|__aarch64__|__ARM_NEON")
win_macro = re.compile(r"_WIN32")

def regions(path):
    """Per line: 'cpu' or 'win32' inside an #if branch on such a macro, else None."""
    tags, stack = [], []
    for text in open(path, encoding="utf-8"):
        s = text.strip()
        m = re.match(r"#\s*(if|ifdef|ifndef|elif|else|endif)\b(.*)", s)
        if m:
            kw, cond = m.groups()
            if kw in ("if", "ifdef", "ifndef"):
                tag = "cpu" if cpu_macro.search(cond) else "win32" if win_macro.search(cond) else None
                stack.append(tag)
            elif kw in ("elif", "else") and stack:
                # The #else of a processor test is the portable fallback.
                stack[-1] = None
            elif kw == "endif" and stack:
                stack.pop()
            tags.append(None)
            continue
        tags.append(next((t for t in reversed(stack) if t), None))
    return tags

parts = {p: {"lines": 0, "hit": 0, "branches": 0, "taken": 0} for p in ("portable", "cpu-specific")}
folders = defaultdict(lambda: [0, 0, 0, 0])
uncovered = defaultdict(list)
seen = set()
for f in sorted(data["files"], key=lambda f: f["file"]):
    rel = os.path.relpath(os.path.join(root, f["file"]), root)
    seen.add(rel)
    tags = regions(os.path.join(root, rel))
    src = open(os.path.join(root, rel), encoding="utf-8").read().split("\n")
    for line in f["lines"]:
        if line.get("gcovr/noncode"):
            continue
        n = line["line_number"]
        tag = tags[n - 1] if n - 1 < len(tags) else None
        part = "cpu-specific" if tag == "cpu" else "portable"
        p = parts[part]
        p["lines"] += 1
        p["hit"] += line["count"] > 0
        br = line.get("branches", [])
        p["branches"] += len(br)
        p["taken"] += sum(b["count"] > 0 for b in br)
        if part == "portable":
            d = folders[os.path.dirname(rel)]
            d[0] += 1; d[1] += line["count"] > 0; d[2] += len(br); d[3] += sum(b["count"] > 0 for b in br)
        if line["count"] == 0:
            uncovered[part].append(f"{rel}:{n}: {src[n - 1].strip()}")

win_lines = 0
for dirpath, _, names in os.walk(os.path.join(root, "plugin")):
    for name in sorted(names):
        path = os.path.join(dirpath, name)
        rel = os.path.relpath(path, root)
        if not name.endswith((".cpp", ".h")):
            continue
        lines = open(path, encoding="utf-8").read().split("\n")
        code = lambda t: t.strip() and not t.strip().startswith(("//", "#"))
        if name == "platform_win32.cpp":
            win_lines += sum(1 for t in lines if code(t))
        else:
            win_lines += sum(1 for t, g in zip(lines, regions(path)) if g == "win32" and code(t))

def pct(a, b):
    return f"{100.0 * a / b:6.2f} %" if b else "     - "

report = []
report.append("part            lines       covered  line cov.   branches   taken   branch cov.")
for name, p in parts.items():
    report.append(f"{name:<14} {p['lines']:6} {p['hit']:13} {pct(p['hit'], p['lines'])} "
                  f"{p['branches']:10} {p['taken']:7}   {pct(p['taken'], p['branches'])}")
report.append(f"win32          {win_lines:6}  (not compiled on Linux; non-blank, non-comment lines)")
report.append("")
report.append("portable, by folder")
for d in sorted(folders):
    a, b, c, e = folders[d]
    report.append(f"  {d:<20} {a:6} {b:6} {pct(b, a)}   {c:6} {e:6} {pct(e, c)}")
text = "\n".join(report) + "\n"
open(os.path.join(out, "summary.txt"), "w").write(text)
with open(os.path.join(out, "uncovered.txt"), "w") as u:
    for part in ("portable", "cpu-specific"):
        u.write(f"# {part}: {len(uncovered[part])} lines no input reaches\n")
        u.write("".join(l + "\n" for l in uncovered[part]))
print(text, end="")
p = parts["portable"]
open(os.path.join(out, "portable-line-percent"), "w").write(f"{100.0 * p['hit'] / max(p['lines'], 1):.2f}\n")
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
