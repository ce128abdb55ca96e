#!/usr/bin/env bash
# scripts/armvm.sh [--timing]: the armel SD-card package on an emulated ARM board with a real
# ARM kernel and LCD driver, through the rig in ../shared/armvm beside the source tree: the
# versatilepb board (an ARM926EJ-S, the device's core, with the DRM pl111 driver), and the
# vexpress board as well when KARVO_ARMVM_BOARDS says so ("versatile vexpress"). On each:
#   - the demo map's and the USGS tree's scenarios, every flushed frame, the output and the
#     status against the native viewer's (the rig's karvo/ci-compare.sh);
#   - karvo.sh as the device starts it: information screen, scrolls, "Zoom in", "Exit KARVO";
#   - the same with killquelt=1: the watchdog, and the reboot command (a stand-in in the guest);
#   - GPS: a receiver on a serial port of the board fed from here, named to karvo.sh with
#     KARVO_GPS, and "GPS-Pos" centring the view on the receiver's pixel;
#   - touch: a kernel touchscreen through the rig's --evdev, named to karvo.sh with
#     KARVO_TOUCH, a resistive-like one with the card's pointercal and a multi-touch one in
#     pixels unplugged and plugged again, every frame as with the same taps through /dev/ts
#     (scripts/armvm/touch.sh, on the first board);
#   - the dark panel switched on by the viewer (`ctest -L armvm` of the native test build,
#     KARVO_TEST_BUILD, default build/), on both boards.
# --timing instead prints the viewer's CPU times on the board in guest time (1 ns per
# instruction). Uses dist/karvo-armel.tar.gz (made by scripts/package.sh armel when missing)
# and the native build beside it in build-armel/native. The rig keeps its kernel, busybox and
# initramfs in ARMVM_CACHE (default ~/.cache/armvm) and makes them when they are missing.
# Without the rig or qemu-system-arm (installed first as root) the stage is skipped.
set -euo pipefail
KARVO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
KARVO_USAGE="usage: scripts/armvm.sh [--timing]
Runs the armel SD-card package dist/karvo-armel.tar.gz (made by scripts/package.sh armel when
missing) on emulated ARM boards through the rig in ../shared/armvm: the lockstep scenarios,
karvo.sh with zooms, killquelt and GPS, and the panel switched on (KARVO_ARMVM_BOARDS=\"versatile
vexpress\" adds the Cortex-A9 board). --timing prints the viewer's CPU times on the board instead.
Without the rig or qemu-system-arm (installed first as root) it is skipped with one line."
. "$KARVO_ROOT/scripts/deps.sh"
karvo_help "$@"
rig=$KARVO_ROOT/../shared/armvm
timing=0
[ "${1:-}" = --timing ] && timing=1

if [ ! -x "$rig/run-arm-vm.sh" ]; then
    karvo_say "no ARM board rig at $rig: the ARM board stage is skipped"
    exit 0
fi
if ! command -v qemu-system-arm >/dev/null && [ "$(id -u)" = 0 ]; then
    karvo_say "installing qemu-system-arm for the ARM board stage"
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends \
        qemu-system-arm >/dev/null 2>&1 || true
fi
if ! command -v qemu-system-arm >/dev/null; then
    karvo_say "qemu-system-arm is not installed (package qemu-system-arm): the ARM board stage is skipped"
    exit 0
fi
export ARMVM_CACHE=${ARMVM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/armvm}
boards=${KARVO_ARMVM_BOARDS:-versatile}
build=${KARVO_BUILD_DIR:-$KARVO_ROOT/build-armel}
package=$KARVO_ROOT/dist/karvo-armel.tar.gz
[ -f "$package" ] || bash "$KARVO_ROOT/scripts/package.sh" armel
karvo_use_build "$build"
log=$KARVO_LOGS/armvm-native.log
jobs=$(karvo_jobs CMAKE_BUILD_PARALLEL_LEVEL) || exit
cmake --build "$build/native" --target karvo karvo-fb2png karvo-mapconfig -j"$jobs" >"$log" 2>&1 ||
    karvo_fail "$log" "the native viewer and tools did not build"
usgs=$KARVO_ROOT/../shared/maps/usgs-whitney/16
[ -d "$usgs" ] || usgs=''
work=$build/armvm
rm -rf "$work" && mkdir -p "$work"

if [ $timing = 1 ]; then
    [ -n "$usgs" ] || { karvo_say "the timing needs the USGS tree in ../shared/maps/usgs-whitney/16"; exit 1; }
    karvo_say "the viewer's CPU times on the ${boards%% *} board, guest time (1 ns per instruction), and here"
    exec "$rig/karvo/ci-compare.sh" "${boards%% *}" "$package" "$build/native" "$work/timing" "$usgs" --timing
fi

# The guest's files for karvo.sh's runs: the package and the start script.
guest=$work/guest
mkdir -p "$guest"
cp "$package" "$guest/karvo-armel.tar.gz"
cp "$rig/karvo/device-start.sh" "$KARVO_ROOT/scripts/armvm/gps-start.sh" "$guest/"
tar -xzf "$package" -C "$work" karvo/map/config-13.txt karvo/map/geopos.txt

# runcheck NAME COMMAND...: runs COMMAND in the background, its output in NAME.log.
pids=() names=()
runcheck() {
    local name=$1
    shift
    "$@" >"$work/$name.log" 2>&1 &
    pids+=($!) names+=("$name")
}

# start BOARD NAME ARGS: karvo.sh by the rig's device-start.sh with its timed taps.
# shellcheck disable=SC2317 # run through runcheck
start() {
    "$rig/run-arm-vm.sh" --machine "$1" --files "$guest" --cmd "sh device-start.sh ${3:-}" \
        --touch "$rig/karvo/device-start.touch" --out "$work/$2" --timeout 150
}

# value KEY FILE: the value of a configuration line.
value() { sed -n "s/^$1=//p" "$2"; }

# pixel LATITUDE LONGITUDE: the map pixel of a position at zoom 13, through the calibration.
pixel() {
    local c=$work/karvo/map/config-13.txt
    awk -v lat="$1" -v lon="$2" -v x1="$(value cali_x1 "$c")" -v y1="$(value cali_y1 "$c")" \
        -v x2="$(value cali_x2 "$c")" -v y2="$(value cali_y2 "$c")" \
        -v la1="$(value cali_lat1 "$c")" -v lo1="$(value cali_long1 "$c")" \
        -v la2="$(value cali_lat2 "$c")" -v lo2="$(value cali_long2 "$c")" \
        'BEGIN { printf "%.1f %.1f\n", x1 + (lon - lo1) * (x2 - x1) / (lo2 - lo1), y1 + (lat - la1) * (y2 - y1) / (la2 - la1) }'
}

# expect FILE TEXT...: each TEXT is a line of FILE, or the check fails.
expect() {
    local file=$1 text
    shift
    for text in "$@"; do
        grep -qF -- "$text" "$file" || { echo "missing in $(basename "$file"): $text"; return 1; }
    done
}

# nothingleft OUT: no viewer, launcher, start script or feeder runs after the run.
nothingleft() {
    if sed -n '/^--- processes left/,$p' "$1/stdout.txt" | grep -E 'karvo|watchdog'; then
        echo "processes left after the run"
        return 1
    fi
}

# checkstart OUT: karvo.sh ended with 0 after zooming in, the view two scroll steps east.
checkstart() {
    local out=$1 moved step lat0 lon0 lat1 lon1
    expect "$out/stdout.txt" "karvo.sh ended with status 0" "karvo-launch: zoom 13: config-13.txt" \
        "karvo-launch: zoom 14: config-14.txt" "normal exit" "karvo.sh: karvo-launch ended with status 0" || return 1
    # The zoom saved the centre of the view at zoom 13: the package's start two scroll steps on.
    step=$(value scrollstep "$work/karvo/map/config-13.txt")
    read -r lat0 lon0 <"$work/karvo/map/geopos.txt"
    read -r lat1 lon1 < <(sed -n '/^--- geopos.txt/{n;p;}' "$out/stdout.txt")
    moved=$(paste -d' ' <(pixel "$lat0" "$lon0") <(pixel "${lat1:-}" "${lon1:-}") |
        awk -v s="$step" '{ dx = $3 - $1; dy = $4 - $2; print (dx > 2 * s - 1.5 && dx < 2 * s + 1.5 && dy > -1.5 && dy < 1.5) ? "yes" : dx " " dy }')
    [ "$moved" = yes ] || { echo "the centre saved at the zoom moved by $moved pixels, not $((2 * step)) east"; return 1; }
    nothingleft "$out"
}

# checkkillquelt OUT: "Exit KARVO" called the reboot command; the watchdog saw the viewer go.
checkkillquelt() {
    local out=$1
    expect "$out/stdout.txt" "karvo-launch: zoom 14: config-14.txt" "rebooting know" "/sbin/reboot called by" \
        "watchdog: the viewer is gone (log)" || return 1
    nothingleft "$out"
}

# The panel switched on by the viewer itself (the rig's --no-lcd-on): the tests labelled armvm
# of the native test build, when there is one.
tests=${KARVO_TEST_BUILD:-$KARVO_ROOT/build}
if [ -f "$tests/CTestTestfile.cmake" ]; then
    runcheck lcd env KARVO_ARMEL_PACKAGE="$package" ctest --test-dir "$tests" -L armvm --output-on-failure
else
    karvo_say "no test build in $tests (scripts/test.sh makes one): the panel check is left out"
fi
for board in $boards; do
    runcheck "frames-$board" "$rig/karvo/ci-compare.sh" "$board" "$package" "$build/native" "$work/frames-$board" ${usgs:+"$usgs"}
    runcheck "start-$board" start "$board" "start-$board"
    runcheck "killquelt-$board" start "$board" "killquelt-$board" killquelt
    runcheck "gps-$board" bash "$KARVO_ROOT/scripts/armvm/gps.sh" "$board" "$guest" "$work/gps-$board"
done
# The kernel touchscreen through the touch feeder: three short boots of the first board.
runcheck "touch-${boards%% *}" bash "$KARVO_ROOT/scripts/armvm/touch.sh" "${boards%% *}" "$guest" "$work/touch-${boards%% *}"
karvo_say "the armel package on the board ($boards): frames against the native viewer, karvo.sh, killquelt, GPS" \
    "(logs: $work)"
failed=0
for i in "${!pids[@]}"; do
    name=${names[$i]} status=0
    wait "${pids[$i]}" || status=$?
    verdict=passed
    if [ $status = 0 ]; then
        case $name in
        start-*) checkstart "$work/$name" >>"$work/$name.log" 2>&1 || verdict=failed ;;
        killquelt-*) checkkillquelt "$work/$name" >>"$work/$name.log" 2>&1 || verdict=failed ;;
        esac
    elif [ $status = 77 ]; then
        verdict="skipped: $(tail -n 1 "$work/$name.log")"
    elif [ $status = 125 ]; then
        verdict="failed: the rig failed"
    else
        verdict="failed with status $status"
    fi
    case $name in frames-*) grep -E 'frames compared' "$work/$name.log" | sed "s/^/  $name: /" >&2 || true ;; esac
    karvo_say "$name: $verdict"
    if [ "${verdict%%:*}" != passed ] && [ "${verdict%%:*}" != skipped ]; then
        failed=1
        tail -n 60 "$work/$name.log" >&2
        [ ! -f "$work/$name/stdout.txt" ] || tail -n 40 "$work/$name/stdout.txt" >&2
    fi
done
exit $failed
