#!/usr/bin/env bash
# scripts/package.sh armel|armhf: the SD-card package dist/karvo-ARCH.tar.gz. Builds the
# static ARM programs as scripts/cross.sh does (into build-ARCH/, KARVO_BUILD_DIR chooses
# another folder; no tests are run), installs them stripped, and packs one folder karvo/:
# bin/karvo, bin/karvo-launch, bin/karvo-fb2png, bin/karvo-gpsfeed, bin/karvo-touchfeed, the start script
# karvo.sh, the example watchdog.sh and screenshot.sh, README.txt and a small demo map in
# map/.
set -euo pipefail
KARVO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
KARVO_USAGE="usage: scripts/package.sh armel|armhf
Builds the static ARM programs as scripts/cross.sh does (into build-ARCH/, or KARVO_BUILD_DIR;
no tests run) and writes the SD-card package dist/karvo-ARCH.tar.gz: one folder karvo/ with
bin/, karvo.sh, watchdog.sh, screenshot.sh, a small demo map and README.txt."
. "$KARVO_ROOT/scripts/deps.sh"
karvo_help "$@"
arch=${1:-}
if ! karvo_cross_triplet "$arch" >/dev/null; then
    echo "usage: scripts/package.sh armel|armhf" >&2
    exit 2
fi
build=${KARVO_BUILD_DIR:-$KARVO_ROOT/build-$arch}
karvo_cross_ready "$arch" "$build"

stage=$build/package
installed=$stage/installed
top=$stage/karvo
rm -rf "$stage" && mkdir -p "$top/bin" || exit 1
cmake --install "$build" --prefix "$installed" --strip >"$KARVO_LOGS/install.log" 2>&1 ||
    karvo_fail "$KARVO_LOGS/install.log" "cmake --install failed"
programs="karvo karvo-launch karvo-fb2png karvo-gpsfeed karvo-touchfeed"
for program in $programs; do
    cp "$installed/bin/$program" "$top/bin/" || exit 1
    # The card's programs run on the device's kernel alone: nothing else will do.
    case $(file -b "$top/bin/$program") in
    *"ARM, EABI5"*"statically linked"*", stripped"*) ;;
    *)
        karvo_say "$program is no stripped static ARM EABI5 program: $(file -b "$top/bin/$program")"
        exit 1
        ;;
    esac
    # And it starts on the device's core as packed: the usage on an emulated ARM926EJ-S.
    if [ "$arch" = armel ] && ! qemu-arm -cpu arm926 "$top/bin/$program" --help >/dev/null 2>&1; then
        karvo_say "the packed $program does not start on an ARM926EJ-S"
        exit 1
    fi
done
cp "$KARVO_ROOT/package/karvo.sh" "$KARVO_ROOT/package/README.txt" "$installed/share/karvo/watchdog.sh" \
    "$installed/share/karvo/screenshot.sh" "$top/" || exit 1
# The demo map, drawn and configured by the ARM tools themselves: static programs run
# under qemu-user directly.
log=$KARVO_LOGS/demo-map.log
{
    qemu-arm "$installed/bin/karvo-demo-map" "$top/map" && qemu-arm "$installed/bin/karvo-mapconfig" "$top/map"
} >"$log" 2>&1 || karvo_fail "$log" "the demo map could not be made"
rm -f "$top/map/track.nmea"

mkdir -p "$KARVO_ROOT/dist"
out=$KARVO_ROOT/dist/karvo-$arch.tar.gz
tar -C "$stage" --owner=0 --group=0 --numeric-owner --sort=name -czf "$out" karvo
karvo_say "wrote $out:"
(cd "$top" && for program in $programs; do file "bin/$program"; done) >&2
