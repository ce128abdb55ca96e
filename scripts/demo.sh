#!/usr/bin/env bash
# The demo: builds karvo into build/, draws the demo map into build/demo-map and shows it.
# With a desktop display the viewer runs in a window (the mouse is the pen) while the
# walk of the demo map is replayed into its GPS FIFO; without one, or when no window can
# be opened, a headless tour through every screen saves its frames as PNG files.
set -u
demousage() {
    echo "usage: scripts/demo.sh"
    echo "Builds karvo into build/ (or KARVO_BUILD_DIR), draws the demo map and shows it in a desktop"
    echo "window, or without a display runs the headless tour and prints the paths of its frames."
}
case $# in
0) ;;
*)
    case $1 in
    -h | --help)
        demousage
        exit 0
        ;;
    esac
    demousage >&2
    exit 2
    ;;
esac
KARVO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
export KARVO_ROOT
. "$KARVO_ROOT/scripts/deps.sh"
build=${KARVO_BUILD_DIR:-$KARVO_ROOT/build}
# Only what the demo runs (and the README's headless example after it): no tests or
# benchmarks, so none of their libraries either.
KARVO_PACKAGES=$KARVO_DEMO_PACKAGES
KARVO_BUILD_TARGETS="karvo karvo-launch karvo-demo-map karvo-mapconfig karvo-tour karvo-nmea-replay karvo-tap karvo-fb2png karvo-assets"
# shellcheck disable=SC2086 # one word per option
karvo_ready "$build" $KARVO_NATIVE_OPTIONS -DKARVO_TESTS=OFF -DKARVO_BENCH=OFF

# The GPS FIFO lives in the build folder, so each user's demo has its own and nothing is
# left in /tmp. The viewer lower-cases its configuration lines and takes 200 characters, so a
# path with capitals or blanks, or a longer one, gets a private folder in /tmp instead.
gpsdir=$build
case $gpsdir in
*[[:upper:][:space:]]*) gpsdir="" ;;
esac
if [ -z "$gpsdir" ] || [ ${#gpsdir} -gt 190 ]; then
    gpsdir=/tmp/karvo-$(id -u)-demo-$$
    mkdir -m 700 "$gpsdir" || exit 1
fi
fifo=$gpsdir/gps.fifo
cleanfifo() {
    rm -f "$fifo"
    [ "$gpsdir" = "$build" ] || rmdir "$gpsdir" 2>/dev/null
}

map=$build/demo-map
karvo_say "drawing the demo map into $map"
"$build/karvo-demo-map" "$map" >/dev/null || exit 1
"$build/karvo-mapconfig" "$map" --gpsfifo "$fifo" >/dev/null || exit 1

tour() {
    karvo_say "headless tour; the frames:"
    "$build/karvo-tour" "$map" "$build/demo-tour" || return
    realtour
}

# The real topographic tile tree beside the checkout, when it is there: its zoom folders
# linked into a map directory of our own with configurations made for it, since the tree
# itself is not ours to write into.
realtour() {
    local tree=$KARVO_ROOT/../shared/maps/usgs-whitney real=$build/usgs-map z
    [ -d "$tree" ] || return 0
    rm -rf "$real" && mkdir -p "$real" || return
    for z in "$tree"/*/; do
        ln -s "$(cd "$z" && pwd)" "$real/$(basename "$z")"
    done
    "$build/karvo-mapconfig" "$tree" --out "$real" >/dev/null || return
    karvo_say "the same tour on the real USGS map; the frames:"
    "$build/karvo-tour" "$real" "$build/usgs-tour"
}

# SDL was found when the build was configured, and the display named is there: SDL
# falls back to drivers without a visible window when it is not.
desktop() {
    grep -q '^SDL2_FOUND:INTERNAL=1' "$build/CMakeCache.txt" 2>/dev/null || return 1
    if [ -n "${WAYLAND_DISPLAY:-}" ]; then
        case $WAYLAND_DISPLAY in
        /*) socket=$WAYLAND_DISPLAY ;;
        *) socket=${XDG_RUNTIME_DIR:-/nonexistent}/$WAYLAND_DISPLAY ;;
        esac
        [ -S "$socket" ] && return 0
    fi
    case ${DISPLAY:-} in
    '') return 1 ;;
    :*)
        number=${DISPLAY#:}
        [ -S "/tmp/.X11-unix/X${number%%.*}" ]
        ;;
    *) return 0 ;; # a remote or forwarded display cannot be checked from here
    esac
}

if ! desktop; then
    tour
    status=$?
    cleanfifo
    exit "$status"
fi

"$build/karvo-nmea-replay" "$map/track.nmea" "$fifo" --loop &
replay=$!
trap 'kill "$replay" 2>/dev/null; wait "$replay" 2>/dev/null; cleanfifo' EXIT

karvo_say "touch the window's edges to scroll, its centre for the menu, or use the keys: arrows scroll, Enter opens the menu, + and - zoom, F12 saves the frame"
karvo_say "on the start-up screen + and - get only as far as the menu, which then waits for one more key; \"Exit KARVO\", Escape or closing the window ends"
KARVO_PLATFORM=sdl "$build/karvo-launch" "$map"
status=$?
case $status in
0) ;;
4 | 8 | 9)
    # 4: the window could not be opened (the backend maps no framebuffer then);
    # 8: this build has no window backend after all; 9: no display to open it on.
    karvo_say "no usable window; the headless tour instead"
    tour
    status=$?
    ;;
esac
exit "$status"
