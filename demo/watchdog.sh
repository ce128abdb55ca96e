#!/bin/sh
# Example ./watchdog.sh for a map folder. With killquelt=1 the viewer stops the device's
# own program at start and then starts this script in the background. It checks every few
# seconds that the viewer or its launcher still runs. Once both have been gone for two
# checks in a row (a zoom restart leaves a short gap) it writes a line to its log and then
# acts as WATCHDOG_ACTION says:
#   log      (default) nothing more; harmless on a desktop
#   restart  starts karvo-launch again on this folder
#   reboot   syncs and reboots the device, which brings its own program back
#
# Every viewer start with killquelt=1 starts this script again; the lock file keeps a
# single copy watching.
interval=${WATCHDOG_INTERVAL:-5}
log=${WATCHDOG_LOG:-./watchdog.log}
lock=${WATCHDOG_LOCK:-/tmp/karvo-watchdog.pid}
action=${WATCHDOG_ACTION:-log}

if [ -f "$lock" ] && kill -0 "$(cat "$lock" 2>/dev/null)" 2>/dev/null; then
    exit 0
fi
echo $$ >"$lock"
trap 'rm -f "$lock"' EXIT

viewerruns() {
    for comm in /proc/[0-9]*/comm; do
        read -r name 2>/dev/null <"$comm" || continue
        case $name in
        karvo | karvo-launch) return 0 ;;
        esac
    done
    return 1
}

missed=0
while :; do
    sleep "$interval"
    if viewerruns; then
        missed=0
        continue
    fi
    missed=$((missed + 1))
    [ "$missed" -lt 2 ] && continue
    echo "$(date '+%Y-%m-%d %H:%M:%S') watchdog: the viewer is gone ($action)" >>"$log"
    case $action in
    restart)
        karvo-launch "$PWD" >/dev/null 2>&1 &
        missed=0
        ;;
    reboot)
        /bin/sync
        /sbin/reboot
        exit 0
        ;;
    *) exit 0 ;;
    esac
done
