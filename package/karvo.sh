#!/bin/sh
# karvo.sh [MAPDIR [ZOOM]]: starts karvo on the device. Runs the launcher on the map
# folder (default /mnt/sdcard/karvo/map, or KARVO_MAP), which starts the viewer in that
# folder, so the tiles, geopos.txt, watchdog.sh and screenshot.sh are found there. The
# programs in bin/ beside this script come first on PATH (the example scripts run
# karvo-launch and karvo-fb2png from there). Everything the launcher and the viewer print
# goes to karvo.log in the map folder (KARVO_LOG names another file); a log above 1 MB is
# kept once as karvo.log.old, so the card does not fill up.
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
echo "$(date '+%Y-%m-%d %H:%M:%S') karvo.sh: starting on $map" >>"$log"
if [ -n "${2:-}" ]; then
    karvo-launch "$map" "$2" >>"$log" 2>&1
else
    karvo-launch "$map" >>"$log" 2>&1
fi
status=$?
echo "$(date '+%Y-%m-%d %H:%M:%S') karvo.sh: karvo-launch ended with status $status" >>"$log"
exit "$status"
