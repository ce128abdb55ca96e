#!/usr/bin/env bash
# scripts/armvm/gps.sh BOARD GUESTDIR OUT: GPS on the ARM board, end to end (run by
# scripts/armvm.sh). The board gets one more serial port, a unix socket here that
# receiver.py feeds with a receiver's sentences at rest on the demo map; the guest starts
# karvo.sh with KARVO_GPS naming that port (gps-start.sh), so the card's GPS feeder reads it
# and writes the FIFO of the map's configuration; timed taps choose "GPS-Pos". The viewer
# must take all five samples and centre its view on the receiver's pixel, and the feeder
# must keep the track in the card's tracks/ folder, which is read back after the run.
# GUESTDIR holds the package and gps-start.sh. Exit status 77 (with the reason) when the
# package has no feeder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
rig=$here/../../../shared/armvm
board=$1 guest=$2 out=$3
package=$guest/karvo-armel.tar.gz
if ! tar -tzf "$package" karvo/bin/karvo-gpsfeed >/dev/null 2>&1 ||
    ! tar -xOzf "$package" karvo/karvo.sh | grep -q KARVO_GPS; then
    echo "the package has no GPS feeder (bin/karvo-gpsfeed, KARVO_GPS in karvo.sh)"
    exit 77
fi
# The receiver's place, written as a receiver with three decimals of minutes does: map pixel
# (1000, 600) of the demo map's zoom 13, away from where the view starts.
lat=4755.257 lon=01120.026
# The rig's own ports come first: the console, and on versatilepb the results' port.
case $board in
versatile) tty=/dev/ttyAMA2 ports=2 ;;
vexpress) tty=/dev/ttyAMA1 ports=1 ;;
*) echo "gps.sh: no board $board" >&2; exit 2 ;;
esac
rm -rf "$out"
mkdir -p "$out/bin"
out=$(cd "$out" && pwd)
# A unix socket's path must be short.
sockets=$(mktemp -d -t karvo-gps.XXXXXX)
sock=$sockets/port
# The rig has no option for a further serial port: a qemu-system-arm first on its PATH adds
# one after the rig's own, and refuses to start when the rig's are not the ones counted on,
# so the port the guest is told is the receiver's.
qemu=$(command -v qemu-system-arm)
cat >"$out/bin/qemu-system-arm" <<WRAPPER
#!/bin/sh
n=0
for a in "\$@"; do [ "\$a" != -serial ] || n=\$((n + 1)); done
[ \$n = $ports ] || { echo "gps.sh: the rig gave the board \$n serial ports, not $ports" >&2; exit 1; }
exec "$qemu" "\$@" -serial "unix:$sock,server=on,wait=off"
WRAPPER
chmod 755 "$out/bin/qemu-system-arm"
python3 "$here/receiver.py" "$sock" "$lat" "$lon" &
receiver=$!
trap 'kill $receiver 2>/dev/null || true; rm -rf "$sockets"' EXIT
status=0
PATH=$out/bin:$PATH "$rig/run-arm-vm.sh" --machine "$board" --files "$guest" --cmd "sh gps-start.sh $tty" \
    --touch "$here/gps.touch" --out "$out/vm" --timeout 150 || status=$?
[ $status = 0 ] || exit $status

log=$out/vm/stdout.txt
tar -xOzf "$package" karvo/map/config-13.txt >"$out/config-13.txt"
value() { sed -n "s/^$1=//p" "$out/config-13.txt"; }
degrees() { awk -v m="$1" 'BEGIN { d = int(m / 100); printf "%f", d + (m - 100 * d) / 60 }'; }
latitude=$(degrees $lat) longitude=$(degrees $lon)
for text in "karvo.sh ended with status 0" \
    "karvo.sh: starting karvo-gpsfeed $tty $(value gpsfifo) --track /mnt/sdcard/karvo/tracks" \
    "5 of 5 evaluations are ok" "LONGITUDE: $longitude" "LATITUDE: $latitude" "karvo-gpsfeed ended with status"; do
    grep -qF -- "$text" "$log" || { echo "missing in the guest's output: $text"; exit 1; }
done
# The track read back: the receiver's date names the file, and every line is one of its
# GGA or RMC sentences at its place, with its checksum (a terminal's carriage returns
# dropped).
sed -n '/^--- track /,/^--- karvo.log/p' "$log" | tr -d '\r' >"$out/track.txt"
python3 - "$out/track.txt" "$lat" "$lon" <<'TRACK' || exit 1
import sys
path, lat, lon = sys.argv[1:4]
lines = [l for l in open(path).read().split("\n")[:-2] if l]
def checked(s):
    body, _, sum = s[1:].partition("*")
    check = 0
    for c in body.encode():
        check ^= c
    return s[0] == "$" and sum == "%02X" % check
def wrong(why):
    print("the track on the card: " + why)
    sys.exit(1)
if not lines or lines[0] != "--- track track-2026-12-25.nmea":
    wrong("no track-2026-12-25.nmea in the guest's output")
fixes = lines[1:]
kinds = [f[1:6] for f in fixes]
# A GGA goes before its RMC; the first fix kept may have none, when the feeder started
# reading between the GGA and the RMC of that second.
if "GNRMC" not in kinds or (kinds[0] == "GNGGA" and kinds[1:2] != ["GNRMC"]):
    wrong("no RMC of the receiver's, or a GGA without its RMC, in %r" % fixes)
for f in fixes:
    if not checked(f) or f[1:6] not in ("GNGGA", "GNRMC") or "%s,N,%s,E" % (lat, lon) not in f:
        wrong("not the receiver's own sentence: %r" % f)
print("ok: the track kept %d sentences of the receiver on the card" % len(fixes))
TRACK
if sed -n '/^--- processes left/,$p' "$log" | grep -E 'karvo'; then
    echo "processes left after the run"
    exit 1
fi
# The centre of the last view against the receiver's pixel in the tile tree (Web Mercator):
# the viewer truncates the calibration's pixel, which karvo-mapconfig makes within a fifth of
# a pixel of the tree's (0.15 on this map).
view=$(sed -n 's/.*xvp\/yvp: \(-*[0-9]*\)\/\(-*[0-9]*\).*/\1 \2/p' "$log" | tail -n 1)
verdict=$(awk -v lat="$latitude" -v lon="$longitude" -v z="$(value zoomlevel)" -v tx="$(value toplefttile_x)" \
    -v ty="$(value toplefttile_y)" -v w="$(value screenwidth)" -v h="$(value screenheight)" -v view="$view" 'BEGIN {
        pi = atan2(0, -1); n = 256 * 2 ^ z; r = lat * pi / 180
        px = (lon + 180) / 360 * n - 256 * tx
        py = (1 - log(sin(r) / cos(r) + 1 / cos(r)) / pi) / 2 * n - 256 * ty
        split(view, v, " "); cx = v[1] + int(w / 2); cy = v[2] + int(h / 2)
        ok = view != "" && px - cx > -0.2 && px - cx < 1.2 && py - cy > -0.2 && py - cy < 1.2
        printf "%s: GPS-Pos centred the view on (%s, %s), the receiver is at pixel (%.2f, %.2f)\n", ok ? "ok" : "wrong", cx, cy, px, py }')
echo "$verdict"
[ "${verdict%%:*}" = ok ]
