#!/usr/bin/env bash
# Builds karvo with warnings as errors and runs the whole test suite.
set -euo pipefail
KARVO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$KARVO_ROOT/scripts/deps.sh"
karvo_install_deps
build=${KARVO_BUILD_DIR:-$KARVO_ROOT/build}
karvo_build "$build" -DKARVO_WERROR=ON "$@"
cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 300
