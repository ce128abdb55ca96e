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
here=$(cd "$(dirname "$0")" && pwd)
map=${1:-${KARVO_MAP:-/mnt/sdcard/karvo/map}}
PATH=$here/bin:$PATH
export PATH
if ! cd "$map" 2>/dev/null; then
    echo "karvo.sh: no map folder $map" >&2
    exit 1
fi
map=$(pwd)
log=${KARVO_LOG:-$map/karvo.log}
if [ -f "$log" ] && [ "$(wc -c <"$log")" -gt 1048576 ]; then
    mv -f "$log" "$log.old"
fi

# A dated line of this script's own in the log. It starts on a line of its own: the viewer
# may have ended without finishing its last line.
logline() {
    if [ -s "$log" ] && [ -n "$(tail -c 1 "$log")" ]; then
        echo >>"$log"
    fi
    echo "$(date '+%Y-%m-%d %H:%M:%S') karvo.sh: $*" >>"$log"
}

# The GPS FIFO as the viewer reads it from a configuration: the first line that is no
# comment and holds "gpsfifo", without blanks and in lower case, from after its "=".
# The viewer lowers A to Z only, whatever the locale: no character classes.
# shellcheck disable=SC2018,SC2019
gpsfifo() {
    grep -v '^#' "$1" 2>/dev/null | tr -d ' ' | tr 'A-Z' 'a-z' | sed -n '/gpsfifo/{s/^[^=]*=//p;q;}'
}

# The receiver: KARVO_GPS, else the first line of gps.txt beside this script.
receiver=${KARVO_GPS:-}
if [ -z "$receiver" ] && [ -f "$here/gps.txt" ]; then
    receiver=$(head -n 1 "$here/gps.txt" | tr -d '\r' | sed 's/^[[:space:]]*//; s/[[:space:]]*$//')
fi

feeder=
startfeeder() {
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
    logline "starting karvo-gpsfeed $receiver $fifo"
    karvo-gpsfeed "$receiver" "$fifo" >>"$log" 2>&1 &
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
exit "$status"
