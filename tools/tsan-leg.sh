#!/usr/bin/env bash
# The concurrency leg (called from the hardening leg): a ThreadSanitizer build (preset tsan) of
# the frame import tests, run with decode helpers on, and the host tool's batch conversion of
# the real corpus with -j 4 over helpers. Any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/tsan
cmake --preset tsan >/dev/null
cmake --build --preset tsan
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"
corpus=${QUORVANE_CORPUS:-../shared/corpus/real}
export QUORVANE_CORPUS=$corpus

"$build/tests/frame/import_frame_test" --gtest_brief=1
QUORVANE_THREADS=4 "$build/tests/frame/frame_matrix_test" --gtest_brief=1
"$build/tests/frame/parallel_import_test" --gtest_brief=1 \
    --gtest_filter='ParallelImport.RealCorpusAsSerial:ParallelImport.ShortStripsAsSerial'

# Refused files make the status 1; a report makes it 66.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
QUORVANE_THREADS=4 "$build/host/cli/quorvane-host" convert --discard -j 4 "$corpus"/in/* "$corpus"/out/* \
    >/dev/null 2>"$log" || status=$?
if [ "$status" -gt 1 ] || grep -q "ThreadSanitizer" "$log"; then
    cat "$log" >&2
    echo "tsan: the batch conversion failed (status $status)" >&2
    exit 1
fi
echo "tsan: no reports"
