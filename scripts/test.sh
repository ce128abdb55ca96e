#!/usr/bin/env bash
# Builds karvo with warnings as errors and runs the whole test suite but the real-framebuffer
# VM test (scripts/devicevm.sh). The full logs stay in the build folder's logs/; the summary,
# and the output of any test that failed, are printed.
set -euo pipefail
KARVO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$KARVO_ROOT/scripts/deps.sh"
build=${KARVO_BUILD_DIR:-$KARVO_ROOT/build}
karvo_ready "$build" -DKARVO_WERROR=ON "$@"
cd "$build"
log=$KARVO_LOGS/test.log
count=$(ctest -N -LE devicevm | sed -n 's/^Total Tests: //p')
karvo_say "running $count tests (log: $log)"
if ctest -LE devicevm --output-on-failure -j"$(nproc)" --timeout 300 >"$log" 2>&1; then
    sed -n '/tests passed/,$p' "$log" >&2
    exit 0
fi
sed -n '/tests passed/,$p' "$log" >&2
karvo_say "the output of the tests that failed:"
ctest --rerun-failed --output-on-failure --timeout 300 2>&1 | tee "$KARVO_LOGS/failed.log" | tail -n 200 >&2 || true
exit 1
