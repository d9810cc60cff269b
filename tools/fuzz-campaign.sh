#!/usr/bin/env bash
# The long fuzz campaign: each target in turn, in parallel jobs that share one growing corpus,
# until every job has made its share of the executions (or run for the given time). Prints
# stat::number_of_executed_units and exec/s per target and lists every finding; the inputs
# behind findings stay in the artifact directory (minimise them with -minimize_crash=1 and add
# them to fuzz/regressions/<target>/ with a README line).
#
#   tools/fuzz-campaign.sh [-r executions-per-target] [-t seconds-per-target] [-j jobs] [targets...]
# Defaults: 10000000 executions, 4 jobs, every target. With -t the time bounds each job instead.
# Environment: QUORVANE_FUZZ_BUILD (default build/fuzz), QUORVANE_CORPUS (the real corpus,
# read in place), QUORVANE_FUZZ_WORK (corpora, logs and artifacts; default build/fuzz-campaign).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=10000000
seconds=0
jobs=4
while getopts "r:t:j:" opt; do
    case $opt in
        r) runs=$OPTARG ;;
        t) seconds=$OPTARG ;;
        j) jobs=$OPTARG ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
work=${QUORVANE_FUZZ_WORK:-$root/build/fuzz-campaign}
source tools/fuzz-common.sh

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for exe in "$build"/fuzz/fuzz_*; do [ -x "$exe" ] && targets+=("$(basename "$exe")"); done
fi

findings=0
printf '%-24s %14s %10s %6s  %s\n' target executions exec/s jobs findings
for target in "${targets[@]}"; do
    exe=$build/fuzz/$target
    logs=$work/logs/$target
    mkdir -p "$work/corpus/$target" "$work/artifacts/$target" "$logs"
    rm -f "$logs"/fuzz-*.log
    fuzz_inputs "$target"
    if [ "$seconds" -gt 0 ]; then
        bound=(-max_total_time="$seconds")
    else
        bound=(-runs=$(( (runs + jobs - 1) / jobs )))
    fi
    start=$(date +%s)
    # libFuzzer writes fuzz-<n>.log into its working directory, one per job.
    (cd "$logs" && "$exe" -jobs="$jobs" -workers="$jobs" "${bound[@]}" "${fuzz_limits[@]}" \
        -artifact_prefix="$work/artifacts/$target/" -print_final_stats=1 \
        "$work/corpus/$target" "${inputs[@]}" >/dev/null 2>&1) || true
    elapsed=$(( $(date +%s) - start ))
    executed=$(cat "$logs"/fuzz-*.log | sed -n 's/^stat::number_of_executed_units: *//p' |
               awk '{s += $1} END {print s + 0}')
    speed=$(( executed / (elapsed > 0 ? elapsed : 1) ))
    found=$(find "$work/artifacts/$target" -type f \( -name 'crash-*' -o -name 'leak-*' -o \
            -name 'timeout-*' -o -name 'oom-*' -o -name 'slow-unit-*' \) | wc -l)
    findings=$((findings + found))
    printf '%-24s %14s %10s %6s  %s\n' "$target" "$executed" "$speed" "$jobs" "$found"
    if [ "$found" -gt 0 ]; then
        grep -hE 'ERROR: |SUMMARY|fuzz_[a-z_]+: ' "$logs"/fuzz-*.log | sort | uniq -c | head -20
    fi
done
echo "findings: $findings (inputs under $work/artifacts)"
[ "$findings" -eq 0 ]
