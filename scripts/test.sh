#!/usr/bin/env bash
# Builds karvo with warnings as errors and runs the test suite but the VM tests (the
# real-framebuffer test of scripts/devicevm.sh and the ARM boards' `ctest -L armvm`). The full
# logs stay in the build folder's logs/; the summary,
# and the output of any test that failed, are printed.
set -euo pipefail
case ${1:-} in
-h | --help)
    echo "usage: scripts/test.sh [CMAKE-OPTION...]"
    echo "Builds karvo into build/ (or KARVO_BUILD_DIR) with warnings as errors, the options given"
    echo "to cmake (-DKARVO_SANITIZE=ON, say), and runs the test suite but the tests labelled"
    echo "devicevm and armvm (the VM tests); a skipped test is listed with its reason."
    exit 0
    ;;
esac
KARVO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$KARVO_ROOT/scripts/deps.sh"
build=${KARVO_BUILD_DIR:-$KARVO_ROOT/build}
karvo_ready "$build" -DKARVO_WERROR=ON "$@"
karvo_run_suite "$build" ""
