#!/usr/bin/env bash
# scripts/armvm/touch.sh BOARD GUESTDIR OUT: a kernel touchscreen on the ARM board driving
# the card through karvo.sh and the touch feeder (run by scripts/armvm.sh). The same taps
# three times, each on a board of its own (touch-start.sh):
#   - ts: as 8-byte records through the rig's /dev/ts, the viewer's own device;
#   - pointercal: a resistive-like panel (0-4095 on both axes, X inverted, with pressure)
#     through the rig's --evdev, found by the feeder ("auto" in the card's touch.txt), and
#     a pointercal for it on the card: the readings are those the pointercal turns into
#     the taps' pixels;
#   - evdev: a multi-touch panel in pixels (800 x 480 onto the 480 x 272 screen) named with
#     KARVO_TOUCH, without calibration, unplugged and plugged again between two taps.
# The taps: the information screen away and two scrolls at the right edge, the menu, "Exit
# KARVO". Each route must end with status 0, and every frame the viewer showed must be the
# same on all three. GUESTDIR holds the package. Exit status 77 (with the reason) when the
# package has no touch feeder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
rig=$here/../../../shared/armvm
board=$1 guest=$2 out=$3
package=$guest/karvo-armel.tar.gz
if ! tar -tzf "$package" karvo/bin/karvo-touchfeed >/dev/null 2>&1 ||
    ! tar -xOzf "$package" karvo/karvo.sh | grep -q KARVO_TOUCH; then
    echo "the package has no touch feeder (bin/karvo-touchfeed, KARVO_TOUCH in karvo.sh)"
    exit 77
fi
rm -rf "$out"
mkdir -p "$out/files"
cp "$package" "$here/touch-start.sh" "$out/files/"
# X inverted over 0..4095, Y straight, onto 480 x 272: x = (31449600 - 7680 X) / 65536.
pointercal="-7680 0 31449600 0 4352 0 65536 480 272"
echo "$pointercal" >"$out/files/pointercal.txt"

# The taps as pixels, "X Y GAP": the pen lifts GAP ms after it touched. An edge tap's lift
# comes when the viewer waits again, and is a touch of its own; the menu's lift comes in
# the menu's pause, which drains it.
taps="470 136 1500
470 136 1500
240 136 100
470 262 100"

# raw PIXEL A C S MAX: the middle of the readings 0..MAX that (A * X + C) / S truncates to PIXEL.
raw() {
    awk -v p="$1" -v a="$2" -v c="$3" -v s="$4" -v max="$5" 'BEGIN {
        lo = -1; hi = -1
        for (v = 0; v <= max; v++) { q = int((a * v + c) / s); if (q == p) { if (lo < 0) lo = v; hi = v } }
        print int((lo + hi) / 2) }'
}

# The touch file of the rig's /dev/ts, and the two plans. Each begins with a wait, as the
# package is unpacked and the viewer starts; the steps are due from the command's start.
{
    echo "wait 6000"
    while read -r x y gap; do
        printf '1 %s %s\nwait %s\n0 %s %s\nwait %s\n' "$x" "$y" "$gap" "$x" "$y" $((2500 - gap))
    done <<<"$taps"
} >"$out/ts.touch"
{
    echo 'device "karvo resistive" 0 4095 0 4095 pressure 0 255'
    echo "wait 6000"
    while read -r x y gap; do
        printf 'down %s %s\nwait %s\nup\nwait %s\n' "$(raw "$x" -7680 31449600 65536 4095)" \
            "$(raw "$y" 4352 0 65536 4095)" "$gap" $((2500 - gap))
    done <<<"$taps"
} >"$out/pointercal.plan"
{
    echo 'device "karvo capacitive" 0 799 0 479 mt 5'
    echo "wait 6000"
    n=0
    while read -r x y gap; do
        printf 'down %s %s\nwait %s\nup\nwait %s\n' "$(raw "$x" 480 0 800 799)" "$(raw "$y" 272 0 480 479)" \
            "$gap" $((2500 - gap))
        n=$((n + 1))
        # Unplugged after the scrolls, and back before the menu's tap.
        [ $n != 2 ] || printf 'unplug\nwait 1500\nplug\nwait 2500\n'
    done <<<"$taps"
} >"$out/evdev.plan"

pids=()
for route in ts pointercal evdev; do
    if [ $route = ts ]; then input=(--touch "$out/ts.touch"); else input=(--evdev "$out/$route.plan"); fi
    "$rig/run-arm-vm.sh" --machine "$board" --files "$out/files" --cmd "sh touch-start.sh $route" "${input[@]}" \
        --out "$out/$route" --timeout 100 >"$out/$route.log" 2>&1 &
    pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=$?; done
[ $status = 0 ] || { tail -n 20 "$out"/*.log; exit "$status"; }

failed=0
# section OUT NAME: the lines of the guest's output under "--- NAME".
section() { sed -n "/^--- $2\$/,/^--- /p" "$1/stdout.txt" | sed '1d;/^--- /d'; }
for route in ts pointercal evdev; do
    log=$out/$route/stdout.txt
    for text in "karvo.sh ended with status 0" "karvo.sh: karvo-launch ended with status 0"; do
        grep -qF -- "$text" "$log" || { echo "$route: missing in the guest's output: $text"; failed=1; }
    done
    started="karvo.sh: starting karvo-touchfeed /dev/input/event0 /tmp/karvo-touch"
    [ $route != pointercal ] || started="karvo.sh: starting karvo-touchfeed auto /tmp/karvo-touch --calibration /mnt/sdcard/karvo/pointercal"
    if [ $route != ts ]; then
        for text in "$started" "karvo.sh: karvo-touchfeed ended with status 0"; do
            grep -qF -- "$text" "$log" || { echo "$route: missing in the guest's output: $text"; failed=1; }
        done
    fi
    if section "$out/$route" "processes left" | grep -E 'karvo'; then
        echo "$route: processes left after the run"
        failed=1
    fi
    section "$out/$route" frames >"$out/$route.frames"
done
if ! grep -qF "/dev/input/event0: No such device; trying again every second" "$out/evdev/stdout.txt" ||
    ! grep -qF "/dev/input/event0: back" "$out/evdev/stdout.txt"; then
    echo "evdev: the unplug and the plug are not in the log"
    failed=1
fi
frames=$(wc -l <"$out/ts.frames")
[ "$frames" -ge 8 ] || { echo "ts: only $frames frames"; failed=1; }
for route in pointercal evdev; do
    if cmp -s "$out/ts.frames" "$out/$route.frames"; then
        echo "$route: the $frames frames are those of the same taps through /dev/ts"
    else
        echo "$route: the frames differ from those through /dev/ts:"
        diff "$out/ts.frames" "$out/$route.frames" | head -n 20
        failed=1
    fi
done
exit $failed
