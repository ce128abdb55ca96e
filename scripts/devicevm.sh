#!/usr/bin/env bash
# The viewer on a real kernel framebuffer: the tests labelled devicevm, which boot a small VM
# with the rig in ../shared/devicevm beside the source tree, once per case (about 15 s each
# without KVM, run side by side). Runs on the build that scripts/test.sh made; as root it
# installs qemu first when it is missing. Without the rig or qemu the tests skip and say why.
set -euo pipefail
KARVO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
KARVO_USAGE="usage: scripts/devicevm.sh [CMAKE-OPTION...]
Builds karvo into build/ (or KARVO_BUILD_DIR) as scripts/test.sh does and runs the tests
labelled devicevm: the viewer on a real kernel framebuffer in small VMs through the rig in
../shared/devicevm. As root it installs qemu first; without the rig or qemu the tests skip."
. "$KARVO_ROOT/scripts/deps.sh"
karvo_help "$@"
build=${KARVO_BUILD_DIR:-$KARVO_ROOT/build}
if ! command -v qemu-system-x86_64 >/dev/null && [ "$(id -u)" = 0 ]; then
    karvo_say "installing qemu-system-x86 for the real-framebuffer test"
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends \
        qemu-system-x86 cpio kmod >/dev/null 2>&1 || karvo_say "qemu could not be installed; the test will skip"
fi
karvo_use_build "$build"
karvo_install_deps
# shellcheck disable=SC2086 # one word per option
karvo_build "$build" $KARVO_NATIVE_OPTIONS "$@"
log=$KARVO_LOGS/devicevm.log
karvo_say "running the real-framebuffer test (log: $log)"
cd "$build"
if ctest -L devicevm -V -j4 --timeout 300 >"$log" 2>&1; then
    grep -E ' Test +#.*(Passed|Skipped)|tests passed|Total Test time' "$log" >&2
    grep -o 'qemu-system-x86_64 is not installed.*\|no devicevm rig at.*\|the devicevm rig failed:.*' "$log" | sort -u >&2 || true
    exit 0
fi
sed -n '/tests passed/,$p' "$log" >&2
karvo_say "the output of the tests that failed:"
grep -E '^[0-9]+: ' "$log" | grep -v '^[0-9]*: Test command' | tail -n 200 >&2
exit 1
