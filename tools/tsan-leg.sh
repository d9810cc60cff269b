#!/usr/bin/env bash
# The concurrency leg (run by tools/hardening-leg.sh): the tsan preset (ThreadSanitizer, build
# dir build/tsan) builds everything and runs
#   - every test that can run under ThreadSanitizer, as ctest runs them (one process per test;
#     the fault sweep fills no fresh heap there: the sanitizer owns malloc);
#   - the frame matrix and the parallel import tests (the corpus and short strips against the
#     serial import) once more with decode helpers on;
#   - the host tool's batch conversion of the real corpus (read in place) on 8 threads, and on
#     4 threads with decode helpers (QUORVANE_THREADS=4), the latter through each module;
#   - eight imports of one file on 8 threads with a slow suite broker (1 ms per acquisition),
#     where every frame must be cached exactly once.
# Any ThreadSanitizer report fails the leg; the count is printed.
#   tools/tsan-leg.sh
# Environment: QUORVANE_CORPUS (default ../shared/corpus/real).
set -euo pipefail
cd "$(dirname "$0")/.."
corpus=${QUORVANE_CORPUS:-$PWD/../shared/corpus/real}
build=build/tsan

# Tests that cannot run under ThreadSanitizer, as a ctest regular expression, each with why:
#   BatchThreads.ManyImportsStayWithinTheBudget counts the tool's threads, and the sanitizer
#   adds one of its own to every process.
not_under_tsan='^BatchThreads\.ManyImportsStayWithinTheBudget$'

cmake --preset tsan >/dev/null
cmake --build --preset tsan -j 4

logs=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-tsan.XXXXXX")
trap 'rm -rf "$logs"' EXIT
# Reports go to files (one per process) so that they are counted, whatever the program prints.
export TSAN_OPTIONS="halt_on_error=0 exitcode=0 log_path=$logs/tsan second_deadlock_stack=1"
failed=0
host=$build/host/cli/quorvane-host

if ! ctest --preset tsan -j 4 -E "$not_under_tsan" --output-on-failure >"$logs/ctest.txt" 2>&1
then
    failed=1
    grep -B2 -A30 -E '\*\*\*(Failed|Timeout|Exception)' "$logs/ctest.txt" | head -120 || true
fi
grep -E '^[0-9]+% tests passed' "$logs/ctest.txt" || true
QUORVANE_THREADS=4 "$build/tests/frame/frame_matrix_test" --gtest_brief=1 || failed=1
"$build/tests/frame/parallel_import_test" --gtest_brief=1 \
    --gtest_filter='ParallelImport.RealCorpusAsSerial:ParallelImport.ShortStripsAsSerial' || failed=1

files=()
for d in "$corpus/in" "$corpus/out"; do
    [ -d "$d" ] && while IFS= read -r -d '' f; do files+=("$f"); done \
        < <(find "$d" -maxdepth 1 -type f -name '*.tif*' -print0 | sort -z)
done
# Refusals are the corpus's own (exit status 1); a usage error or a crash is not.
status=0
"$host" convert --discard -j 8 "${files[@]}" >"$logs/corpus.txt" || status=$?
[ "$status" -le 1 ] || { echo "tsan: the corpus batch ended with status $status"; failed=1; }
tail -n 2 "$logs/corpus.txt"
status=0
QUORVANE_THREADS=4 "$host" convert --discard -j 4 "${files[@]}" >"$logs/helpers.txt" || status=$?
[ "$status" -le 1 ] || { echo "tsan: the corpus batch over helpers ended with status $status"; failed=1; }
tail -n 1 "$logs/helpers.txt"
status=0
QUORVANE_THREADS=4 "$host" convert --extended --discard -j 4 "${files[@]}" >"$logs/extended.txt" ||
    status=$?
[ "$status" -le 1 ] ||
    { echo "tsan: the extended module's corpus batch over helpers ended with status $status"; failed=1; }
tail -n 1 "$logs/extended.txt"

copies=()
for i in 1 2 3 4 5 6 7 8; do copies+=(samples/sample.tif); done
if ! "$host" convert --discard -j 8 --slow-suite-broker 1 "${copies[@]}" >"$logs/slow.txt"; then
    echo "tsan: with a slow suite broker a frame was lost:"
    grep -v ': imported$' "$logs/slow.txt" || true
    failed=1
fi
tail -n 1 "$logs/slow.txt"

reports=$(cat "$logs"/tsan.* 2>/dev/null | grep -c '^WARNING: ThreadSanitizer' || true)
if [ "$reports" -gt 0 ]; then
    cat "$logs"/tsan.* | head -60
    failed=1
fi
echo "tsan: $reports ThreadSanitizer reports"
exit $failed
