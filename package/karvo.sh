#!/bin/sh
# karvo.sh [MAPDIR [ZOOM]]: starts karvo on the device. Runs the launcher on the map
# folder (default /mnt/sdcard/karvo/map, or KARVO_MAP), which starts the viewer in that
# folder, so the tiles, geopos.txt, watchdog.sh and screenshot.sh are found there. The
# programs in bin/ beside this script come first on PATH (the example scripts run
# karvo-launch and karvo-fb2png from there). Everything the launcher and the viewer print
# goes to karvo.log in the map folder (KARVO_LOG names another file); a log above 1 MB is
# kept once as karvo.log.old, so the card does not fill up. When the launcher fails, its
# reasons are said on standard error as well.
#
# GPS: when KARVO_GPS names a receiver (a serial device such as /dev/ttyUSB0, or
# gpsd:HOST[:PORT]), or else the first line of gps.txt beside this script does, the GPS
# feeder karvo-gpsfeed runs on it while the launcher runs, writing the FIFO that the map's
# configuration names in its gpsfifo line; it is stopped when the launcher ends.
# The feeder keeps the track (one NMEA file a day) in the folder KARVO_TRACK names, or
# else in tracks/ beside this script when that folder is there.
#
# Touch: when KARVO_TOUCH names a kernel touchscreen (/dev/input/eventN, or auto for the
# first one there), or else the first line of touch.txt beside this script does, the
# touch feeder karvo-touchfeed runs on it while the launcher runs (touch.txt below).
here=$(cd "$(dirname "$0")" && pwd)
map=${1:-${KARVO_MAP:-/mnt/sdcard/karvo/map}}
PATH=$here/bin:$PATH
export PATH
if ! cd "$map" 2>/dev/null; then
    printf '%s\n' "karvo.sh: no map folder $map" >&2
    exit 1
fi
map=$(pwd)
log=${KARVO_LOG:-$map/karvo.log}
if [ -f "$log" ] && [ "$(wc -c <"$log")" -gt 1048576 ]; then
    mv -f "$log" "$log.old"
fi

# A dated line of this script's own in the log. It starts on a line of its own: the viewer
# may have ended without finishing its last line. printf, not echo: dash's echo reads
# backslashes in a name as escapes.
logline() {
    if [ -s "$log" ] && [ -n "$(tail -c 1 "$log")" ]; then
        printf '\n' >>"$log"
    fi
    printf '%s\n' "$(date '+%Y-%m-%d %H:%M:%S') karvo.sh: $*" >>"$log"
}

# The GPS FIFO as the viewer reads it from a configuration: the first line that is no
# comment and holds "gpsfifo", without blanks and in lower case, from after its "=".
# The viewer lowers A to Z only, whatever the locale: no character classes.
# shellcheck disable=SC2018,SC2019
gpsfifo() {
    grep -v '^#' "$1" 2>/dev/null | tr -d ' ' | tr 'A-Z' 'a-z' | sed -n '/gpsfifo/{s/^[^=]*=//p;q;}'
}

# The receiver: KARVO_GPS, else the first line of gps.txt beside this script, without the
# byte-order mark an editor may put first. A name that begins with "-" would reach the
# feeder as an option: it is refused.
receiver=${KARVO_GPS:-}
if [ -z "$receiver" ] && [ -f "$here/gps.txt" ]; then
    bom=$(printf '\357\273\277')
    receiver=$(head -n 1 "$here/gps.txt" | tr -d '\r' | sed "s/^$bom//; s/^[[:space:]]*//; s/[[:space:]]*\$//")
fi

# The track's folder: KARVO_TRACK, else tracks/ beside this script; none without either.
track=${KARVO_TRACK:-}
if [ -z "$track" ] && [ -d "$here/tracks" ]; then
    track=$here/tracks
fi

feeder=
startfeeder() {
    case $receiver in
    -*)
        logline "the receiver $receiver begins with -; the GPS feeder is not started"
        printf '%s\n' "karvo.sh: the receiver $receiver begins with -; the GPS feeder is not started" >&2
        return
        ;;
    esac
    config=
    if [ -n "${2:-}" ]; then
        config=$map/config-$2.txt
    else
        for c in "$map"/config-*.txt; do
            if [ -f "$c" ]; then
                config=$c
                break
            fi
        done
    fi
    fifo=
    if [ -n "$config" ]; then
        fifo=$(gpsfifo "$config")
    fi
    if [ -z "$fifo" ]; then
        logline "no gpsfifo in ${config:-a configuration of $map}; the GPS feeder is not started"
        return
    fi
    logline "starting karvo-gpsfeed $receiver $fifo${track:+ --track $track}"
    karvo-gpsfeed "$receiver" "$fifo" ${track:+--track "$track"} >>"$log" 2>&1 &
    feeder=$!
}

stopfeeder() {
    if [ -n "$feeder" ]; then
        kill "$feeder" 2>/dev/null
        wait "$feeder"
        logline "karvo-gpsfeed ended with status $?"
        feeder=
    fi
}

logline "starting on $map"
if [ -n "$receiver" ]; then
    startfeeder "$@"
    # Stopped also when this script is told to end (after the launcher it waits for).
    trap 'stopfeeder; exit 143' TERM
    trap 'stopfeeder; exit 130' INT
    trap 'stopfeeder; exit 129' HUP
fi

# The kernel touchscreen: KARVO_TOUCH, else the first line of touch.txt beside this script:
# the device, and after it any of the feeder's options (--swap-xy, --invert-x, --invert-y,
# --screen WxH, --no-grab). The feeder writes the viewer's touch records into a FIFO
# (KARVO_TOUCHFIFO, default /tmp/karvo-touch: a card's FAT file system holds no FIFO) that
# the viewer is pointed at with KARVO_TSDEV in place of /dev/ts. A pointercal beside this
# script (karvo-touchfeed --calibrate writes one) turns the readings into pixels.
touch=${KARVO_TOUCH:-}
if [ -z "$touch" ] && [ -f "$here/touch.txt" ]; then
    touch=$(head -n 1 "$here/touch.txt" | tr -d '\r' | sed 's/^[[:space:]]*//; s/[[:space:]]*$//')
fi
touchfeeder=
starttouchfeeder() {
    touchfifo=${KARVO_TOUCHFIFO:-/tmp/karvo-touch}
    # The device and its options, one word each, no word taken as a pattern.
    set -f
    # shellcheck disable=SC2086
    set -- $touch
    set +f
    case $1 in
    -*)
        logline "the touchscreen $1 is no device; the touch feeder is not started"
        return
        ;;
    esac
    device=$1
    shift
    if [ -f "$here/pointercal" ]; then
        set -- "$@" --calibration "$here/pointercal"
    fi
    logline "starting karvo-touchfeed $device $touchfifo${*:+ $*}"
    karvo-touchfeed "$device" "$touchfifo" "$@" >>"$log" 2>&1 &
    touchfeeder=$!
    # The viewer opens its touchscreen once, at its start: the FIFO must be there by then.
    i=0
    while [ ! -p "$touchfifo" ] && kill -0 "$touchfeeder" 2>/dev/null && [ $i -lt 50 ]; do
        sleep 0.1 2>/dev/null || sleep 1
        i=$((i + 1))
    done
    if [ -p "$touchfifo" ]; then
        KARVO_TSDEV=$touchfifo
        export KARVO_TSDEV
    else
        logline "karvo-touchfeed made no FIFO $touchfifo; the viewer reads /dev/ts"
    fi
}

stoptouchfeeder() {
    if [ -n "$touchfeeder" ]; then
        kill "$touchfeeder" 2>/dev/null
        wait "$touchfeeder"
        logline "karvo-touchfeed ended with status $?"
        touchfeeder=
    fi
}

if [ -n "$touch" ]; then
    starttouchfeeder
    # Both feeders are stopped when this script is told to end.
    trap 'stoptouchfeeder; stopfeeder; exit 143' TERM
    trap 'stoptouchfeeder; stopfeeder; exit 130' INT
    trap 'stoptouchfeeder; stopfeeder; exit 129' HUP
fi

# Where this run's output begins in the log.
start=$(wc -c <"$log" 2>/dev/null || echo 0)
if [ -n "${2:-}" ]; then
    karvo-launch "$map" "$2" >>"$log" 2>&1
else
    karvo-launch "$map" >>"$log" 2>&1
fi
status=$?
logline "karvo-launch ended with status $status"
# On a failure the reasons go to the console too, for whoever started this script from a
# shell: the lines of this run in which the launcher or the viewer say why (they begin with
# their names; the launcher's line for each zoom level it starts is left out), the last ten.
if [ "$status" != 0 ]; then
    tail -c +"$((start + 1))" "$log" | grep -E '^(karvo-launch|karvo): ' |
        grep -v -E '^karvo-launch: zoom [0-9]+: config-[0-9]+\.txt$' | tail -n 10 >&2
    echo "karvo.sh: karvo-launch ended with status $status (all it printed is in $log)" >&2
fi
stopfeeder
stoptouchfeeder
exit "$status"
