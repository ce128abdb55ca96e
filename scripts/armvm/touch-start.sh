#!/bin/sh
# touch-start.sh ROUTE: on the ARM guest, the package unpacked onto /mnt/sdcard as on the
# card, screenrecord=1 in the demo map's configurations with a screenshot.sh that notes a
# checksum of every frame the viewer shows, and karvo.sh started as the device starts it
# (given 60 s). ROUTE: "ts", the rig's touch records through /dev/ts; "evdev", the kernel
# touchscreen named with KARVO_TOUCH; "pointercal", the first touchscreen found ("auto" in
# touch.txt) with pointercal.txt of this folder as the card's pointercal. Afterwards the frames' checksums, its log and the
# processes left.
mkdir -p /mnt/sdcard
tar xzf karvo-armel.tar.gz -C /mnt/sdcard || exit 1
map=/mnt/sdcard/karvo/map
sed -i 's/^screenrecord=0/screenrecord=1/' $map/config-*.txt
# The visible screen: 480 x 272 at 16 bits.
cat >$map/screenshot.sh <<'SHOT'
#!/bin/sh
echo "frame $1 $(head -c 261120 /dev/fb0 | md5sum | cut -d' ' -f1)" >>/tmp/frames.txt
SHOT
chmod 755 $map/screenshot.sh
case $1 in
ts) ;;
pointercal) cp pointercal.txt /mnt/sdcard/karvo/pointercal && echo auto >/mnt/sdcard/karvo/touch.txt ;;
evdev) export KARVO_TOUCH="$ARMVM_EVDEV" ;;
*) echo "touch-start.sh: no route $1"; exit 2 ;;
esac
/mnt/sdcard/karvo/karvo.sh &
k=$!
i=0
while kill -0 $k 2>/dev/null && [ $i -lt 60 ]; do sleep 1; i=$((i + 1)); done
if kill -0 $k 2>/dev/null; then
    echo "karvo.sh still runs after 60 s"
else
    wait $k
    echo "karvo.sh ended with status $? after about $i s"
fi
echo "--- frames"; cat /tmp/frames.txt
echo "--- karvo.log"; cat $map/karvo.log
echo "--- processes left"
# shellcheck disable=SC2009 # the whole listing, as the rig's device-start.sh shows it
ps | grep -v ' \['
