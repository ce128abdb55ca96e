#!/usr/bin/env bash
# Builds karvo with warnings as errors and runs the whole test suite but the real-framebuffer
# VM tests (scripts/devicevm.sh; the ARM boards' `ctest -L armvm`). The full logs stay in the build folder's logs/; the summary,
# and the output of any test that failed, are printed.
set -euo pipefail
KARVO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$KARVO_ROOT/scripts/deps.sh"
build=${KARVO_BUILD_DIR:-$KARVO_ROOT/build}
karvo_ready "$build" -DKARVO_WERROR=ON "$@"
karvo_run_suite "$build" ""
