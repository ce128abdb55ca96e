#!/usr/bin/env bash
# scripts/cross.sh armel|armhf: the ARM build of karvo for the device, from nothing but a
# Debian 12 machine and this repository. Installs the cross compilers and qemu-user (as
# root; otherwise it prints the apt-get line), makes the architecture's sysroot from
# Debian's packages, builds everything static with warnings as errors into build-ARCH/
# (KARVO_BUILD_DIR to choose another folder), and runs the whole test suite there under
# qemu-user: armel as an ARM926EJ-S, armhf as a Cortex-A7. More arguments go to cmake.
set -euo pipefail
KARVO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$KARVO_ROOT/scripts/deps.sh"
arch=${1:-}
karvo_cross_triplet "$arch" >/dev/null || {
    echo "usage: scripts/cross.sh armel|armhf [cmake options...]" >&2
    exit 2
}
shift
build=${KARVO_BUILD_DIR:-$KARVO_ROOT/build-$arch}
karvo_install_cross_deps "$arch"
karvo_cross_build "$arch" "$build" -DKARVO_WERROR=ON "$@"
cd "$build"
karvo_emulated "$arch" "$build" ctest --output-on-failure -j"$(nproc)" --timeout 300
