#!/usr/bin/env bash
# scripts/fuzz.sh [SECONDS]: builds the libFuzzer targets of fuzz/ with clang (installing it
# when it is missing), writes their seeds and runs each for SECONDS (default 60), several at
# a time. Prints the executions of each target; fails when any target finds a crash, a leak
# or a sanitizer report (the input is kept in build-fuzz/crashes/NAME/).
set -euo pipefail
KARVO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
KARVO_USAGE="usage: scripts/fuzz.sh [SECONDS]
Builds the libFuzzer targets of fuzz/ with clang into build-fuzz/ (installing clang as root
when it is missing), writes their seeds and runs each for SECONDS (default 60), several at a
time (KARVO_FUZZ_JOBS, default the processors); a crash is kept in build-fuzz/crashes/."
. "$KARVO_ROOT/scripts/deps.sh"
karvo_help "$@"
seconds=${1:-60}
case $seconds in '' | *[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS]" >&2; exit 2 ;; esac
build=${KARVO_FUZZ_DIR:-$KARVO_ROOT/build-fuzz}
jobs=${KARVO_FUZZ_JOBS:-$(nproc)}
karvo_use_build "$build"

# The fuzzer runtime comes with clang's sanitizer libraries, which are a package of their own.
fuzzerlinks() {
    command -v clang++ >/dev/null 2>&1 || return 1
    local probe
    probe=$(mktemp -d)
    printf '#include <cstddef>\n#include <cstdint>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return 0; }\n' >"$probe/p.cpp"
    clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1
    local ok=$?
    rm -rf "$probe"
    return $ok
}
if ! fuzzerlinks; then
    KARVO_PACKAGES="$KARVO_PACKAGES clang libclang-rt-dev"
    karvo_install_deps
    fuzzerlinks || { karvo_say "clang cannot link libFuzzer programs here"; exit 1; }
fi
karvo_install_deps

karvo_say "building the fuzz targets with clang (log: $KARVO_LOGS/build.log)"
cmake -S "$KARVO_ROOT/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++ >"$KARVO_LOGS/configure.log" 2>&1 ||
    karvo_fail "$KARVO_LOGS/configure.log" "configuring the fuzz targets failed"
buildjobs=$(karvo_jobs CMAKE_BUILD_PARALLEL_LEVEL) || exit
cmake --build "$build" -j"$buildjobs" >"$KARVO_LOGS/build.log" 2>&1 ||
    karvo_fail "$KARVO_LOGS/build.log" "the fuzz build failed"
rm -rf "$build/seeds"
"$build/karvo-fuzz-seeds" "$build/seeds"
# The files each target writes its inputs to, made anew for every run.
export KARVO_FUZZ_SCRATCH=$build/scratch
rm -rf "$KARVO_FUZZ_SCRATCH"
mkdir -p "$KARVO_FUZZ_SCRATCH"

# The libraries allocate what a chunk's length claims before they find the file short; like
# the device, whose memory cannot hold such a block, the fuzzing process gets nothing for a
# single request above 64 MB (the library then reports the tile as broken), so that the
# memory limit measures what the viewer really holds.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}allocator_may_return_null=1:max_allocation_size_mb=64"

# One run: the corpus grows in build-fuzz/corpus/NAME across runs; the seeds are read each
# time. The result line goes to NAME.result.
runone() {
    local name=$1 corpus=$build/corpus/$1 crashes=$build/crashes/$1 seeds=$build/seeds/$1
    mkdir -p "$corpus" "$crashes" "$seeds"
    # The readers print their diagnostics; libFuzzer keeps its own report on a copy of stderr.
    if "$build/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -close_fd_mask=3 \
        -print_final_stats=1 -artifact_prefix="$crashes/" "$corpus" "$seeds" >"$build/$name.log" 2>&1; then
        printf '%-18s %12s executions\n' "$name" "$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$name.log")"
    else
        printf '%-18s FAILED (see %s)\n' "$name" "$build/$name.log"
    fi >"$build/$name.result"
}

targets=()
for src in "$KARVO_ROOT"/fuzz/*_fuzz.cpp; do
    targets+=("$(basename "$src" .cpp)")
done
karvo_say "fuzzing ${#targets[@]} targets for $seconds s each, $jobs at a time"
for name in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
        wait -n || true
    done
    rm -f "$build/$name.result"
    runone "$name" &
done
wait
failed=0
for name in "${targets[@]}"; do
    cat "$build/$name.result" 2>/dev/null || { echo "$name did not report"; failed=1; }
    grep -q FAILED "$build/$name.result" 2>/dev/null && failed=1
done
exit $failed
