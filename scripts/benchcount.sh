#!/usr/bin/env bash
# scripts/benchcount.sh: the x86 benchmarks in instructions instead of time. Runs each
# benchmark of build/karvo-bench (KARVO_BUILD_DIR chooses another build; scripts/test.sh
# makes it) under callgrind, takes the instructions of its last timed loop divided by that
# loop's iterations, and sets each against its floor as karvo-bench sets the times.
# Instruction counts do not move with the machine's load. Installs valgrind as root.
set -euo pipefail
KARVO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
KARVO_USAGE="usage: scripts/benchcount.sh
Runs each benchmark of build/karvo-bench (KARVO_BUILD_DIR for another build; scripts/test.sh
makes it) under callgrind and prints its instructions per iteration against its floor.
Installs valgrind as root."
. "$KARVO_ROOT/scripts/deps.sh"
karvo_help "$@"
build=${KARVO_BUILD_DIR:-$KARVO_ROOT/build}
bench=$build/karvo-bench
if [ ! -x "$bench" ]; then
    karvo_say "no $bench: build the benchmarks first (scripts/test.sh)"
    exit 1
fi
KARVO_LOGS=$(mktemp -d "${TMPDIR:-/tmp}/karvo-benchcount-XXXXXX")
trap 'rm -rf "$KARVO_LOGS"' EXIT
KARVO_PACKAGES="valgrind python3" karvo_install_deps

# BENCHMARK FLOOR pairs; a floor of "-" is shown alone.
pairs="BM_ScreenCopy -
BM_MapPass BM_ScreenCopy
BM_MapPassLargeGrid BM_MapPass
BM_MenuOpen BM_ScreenCopy
BM_Snapshot BM_ScreenCopy
BM_Fade BM_ScreenCopy
BM_WriteDisplay BM_ScreenCopy
BM_FlushConvert BM_ScreenCopy
BM_TileLoad/truecolor BM_PngDecodeFloor/truecolor
BM_TileLoad/palette BM_PngDecodeFloor/palette
BM_TileDecodeTree BM_PngDecodeFloor/tree
BM_ScrollWalk BM_PngDecodeFloor/truecolor"

# count NAME: instructions per iteration. Profiles are written at the start and the end of
# every timed loop (the library's StartKeepRunning and FinishKeepRunning), so the even ones
# hold the loops alone; the last is the run whose iterations the library reports.
count() {
    local dir=$KARVO_LOGS/${1//\//_} last ir iterations
    mkdir -p "$dir"
    (cd "$dir" && valgrind --tool=callgrind --callgrind-out-file="$dir/cg" \
        --dump-after='benchmark::State::StartKeepRunning*' --dump-before='benchmark::State::FinishKeepRunning*' \
        "$bench" --benchmark_filter="^$1\$" --benchmark_repetitions=1 --benchmark_min_time=0.2 \
        --benchmark_format=json --benchmark_out="$dir/out.json" </dev/null >"$dir/log" 2>&1) ||
        { karvo_say "$1 did not run under callgrind; the end of its log:"; tail -n 20 "$dir/log" >&2; exit 1; }
    last=$(find "$dir" -name 'cg.*' -printf '%f\n' | awk -F. '$2 % 2 == 0 { print $2 }' | sort -n | tail -n 1)
    if [ -z "$last" ]; then
        echo 0
        return
    fi
    ir=$(awk '/^summary:/ { print $2 }' "$dir/cg.$last")
    iterations=$(python3 -c 'import json, sys
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") == "iteration" and "error_occurred" not in b]
print(runs[-1]["iterations"] if runs else 0)' "$dir/out.json")
    awk -v ir="$ir" -v n="$iterations" 'BEGIN { print (n > 0 ? ir / n : 0) }'
}

declare -A counted
printf '%-30s %16s   %-30s %8s\n' benchmark "instructions" floor ratio
while read -r name floor; do
    [ -n "${counted[$name]:-}" ] || counted[$name]=$(count "$name")
    if [ "${counted[$name]}" = 0 ]; then
        printf '%-30s %16s   (skipped: see karvo-bench)\n' "$name" -
        continue
    fi
    if [ "$floor" = - ]; then
        printf '%-30s %16.0f\n' "$name" "${counted[$name]}"
        continue
    fi
    [ -n "${counted[$floor]:-}" ] || counted[$floor]=$(count "$floor")
    awk -v n="$name" -v f="$floor" -v a="${counted[$name]}" -v b="${counted[$floor]}" \
        'BEGIN { printf "%-30s %16.0f   %-30s %8.2f\n", n, a, f, (b > 0 ? a / b : 0) }'
done <<<"$pairs"
