#!/bin/sh
# gps-start.sh TTY: on the ARM guest, the package unpacked onto /mnt/sdcard as on the card,
# debug=1 in the demo map's configurations (the viewer then logs where its view lies), and
# karvo.sh started as the device starts it with the receiver on TTY named in KARVO_GPS
# (given 90 s) and a tracks/ folder on the card; afterwards the track, its log and the
# processes left.
mkdir -p /mnt/sdcard
tar xzf karvo-armel.tar.gz -C /mnt/sdcard || exit 1
sed -i 's/^debug=0/debug=1/' /mnt/sdcard/karvo/map/config-*.txt
mkdir /mnt/sdcard/karvo/tracks
KARVO_GPS=$1 /mnt/sdcard/karvo/karvo.sh &
k=$!
i=0
while kill -0 $k 2>/dev/null && [ $i -lt 90 ]; do sleep 1; i=$((i + 1)); done
if kill -0 $k 2>/dev/null; then
    echo "karvo.sh still runs after 90 s"
else
    wait $k
    echo "karvo.sh ended with status $? after about $i s"
fi
for f in /mnt/sdcard/karvo/tracks/*; do
    echo "--- track ${f##*/}"
    cat "$f"
done
echo "--- karvo.log"; cat /mnt/sdcard/karvo/map/karvo.log
echo "--- processes left"
# shellcheck disable=SC2009 # the whole listing, as the rig's device-start.sh shows it
ps | grep -v ' \['
