#!/bin/sh
# Example ./screenshot.sh for a map folder. The viewer runs it after every frame it shows
# when the configuration says screenrecord=1, with the number of that frame, and waits
# for it; this one saves the screen as frame-N.png in the map folder.
#
# The numbers start at 1 again in every viewer process (after each zoom restart), so a
# recording across zoom levels overwrites its first frames unless they are moved away.
# The framebuffer is read as packed rows of WIDTH pixels, which is how the viewer's screen
# size and the device's 16-bit mode lay it out.
n=$1
case $n in
'' | *[!0-9]*)
    echo "usage: screenshot.sh FRAMENUMBER" >&2
    exit 2
    ;;
esac
fb=${KARVO_FBDEV:-/dev/fb}
mode=${KARVO_FB_MODE:-480x272}
width=${mode%%x*}
height=${mode#*x}
# karvo-fb2png: where KARVO_FB2PNG names it, else on PATH, else beside this script.
if [ -n "${KARVO_FB2PNG:-}" ]; then
    tool=$KARVO_FB2PNG
elif command -v karvo-fb2png >/dev/null 2>&1; then
    tool=karvo-fb2png
else
    tool=$(dirname "$0")/karvo-fb2png
fi
exec "$tool" "$fb" "$width" "$height" "frame-$n.png"
