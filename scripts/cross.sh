#!/usr/bin/env bash
# scripts/cross.sh armel|armhf [cmake options...]: the ARM build of karvo for the device,
# from nothing but a Debian 12 machine and this repository. Installs the cross compilers
# and qemu-user (as root; otherwise it prints the line to run), makes the architecture's
# sysroot from Debian's packages, builds everything static with warnings as errors into
# build-ARCH/ (KARVO_BUILD_DIR chooses another folder), and runs the whole test suite there
# under qemu-user: armel as an ARM926EJ-S, armhf as a Cortex-A7 (the real-framebuffer test
# runs with the native build only: scripts/devicevm.sh). The ARM programs start each other
# through a binfmt_misc of a private user namespace where the kernel gives one (Linux 6.7
# and later), else through the machine's own qemu-user handler (KARVO_EMULATION=namespace or
# host takes one route only; see karvo_emulation in scripts/deps.sh).
set -euo pipefail
KARVO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
KARVO_USAGE="usage: scripts/cross.sh armel|armhf [CMAKE-OPTION...]
Builds karvo static for the device (armel: ARM926EJ-S, soft float; armhf: ARMv7-A) into
build-ARCH/ (or KARVO_BUILD_DIR) with warnings as errors, installing the cross compilers and
qemu-user as root, and runs the whole test suite under qemu-user. KARVO_EMULATION=namespace or
host takes one route of starting the ARM programs."
. "$KARVO_ROOT/scripts/deps.sh"
karvo_help "$@"
arch=${1:-}
if ! karvo_cross_triplet "$arch" >/dev/null; then
    echo "usage: scripts/cross.sh armel|armhf [cmake options...]" >&2
    exit 2
fi
shift
build=${KARVO_BUILD_DIR:-$KARVO_ROOT/build-$arch}
karvo_cross_ready "$arch" "$build" "$@"
karvo_emulation "$arch" "$build"
karvo_run_suite "$build" " under qemu-user" karvo_emulated "$arch" "$build"
