#!/usr/bin/env bash
# Builds karvo with warnings as errors and runs the test suite but the VM tests (the
# real-framebuffer test of scripts/devicevm.sh and the ARM boards' `ctest -L armvm`). The full
# logs stay in the build folder's logs/; the summary,
# and the output of any test that failed, are printed.
set -euo pipefail
KARVO_USAGE="usage: scripts/test.sh [CMAKE-OPTION...]
Builds karvo into build/ (or KARVO_BUILD_DIR) with warnings as errors, the options given
to cmake (-DKARVO_SANITIZE=ON, say), and runs the test suite but the tests labelled
devicevm and armvm (the VM tests); a skipped test is listed with its reason. Every project
option is set on each run: one not given again goes back to its default. KARVO_JOBS (or
CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL) sets the jobs, one per processor else."
KARVO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$KARVO_ROOT/scripts/deps.sh"
karvo_help "$@"
build=${KARVO_BUILD_DIR:-$KARVO_ROOT/build}
# shellcheck disable=SC2086 # one word per option
karvo_ready "$build" $KARVO_NATIVE_OPTIONS "$@"
karvo_run_suite "$build" ""
