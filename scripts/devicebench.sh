#!/usr/bin/env bash
# scripts/devicebench.sh [SOURCE]: the viewer's speed on the device's own core, in ARM
# instructions. Builds the armel viewer of SOURCE (default: this checkout) into
# build-devicebench/ (KARVO_BUILD_DIR chooses another folder), runs it headless under
# `qemu-arm -cpu arm926` with the instruction-counting plugin of ../shared/qemu-insncount
# and touches it in lockstep: a touch is written only once the viewer sleeps in its wait
# for one, so every run executes the same instructions whatever the machine's load.
# Prints, for the shared USGS zoom-16 tree (and the shared OpenStreetMap zoom-4 tree for
# palette tiles), the instructions of each kind of touch and an estimate for a 400 MHz
# ARM926EJ-S at one instruction per cycle. Skips with one line when ../shared is missing.
set -euo pipefail
KARVO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
KARVO_USAGE="usage: scripts/devicebench.sh [SOURCE]
Builds the armel viewer of SOURCE (default: this checkout) into build-devicebench/ and prints
the ARM instructions of each kind of touch under qemu-arm -cpu arm926, on the shared maps of
../shared (skipped with one line without them)."
. "$KARVO_ROOT/scripts/deps.sh"
karvo_help "$@"
here=$KARVO_ROOT
shared=$(cd "$here/.." && pwd)/shared
usgs=$shared/maps/usgs-whitney/16
osm=$shared/maps/osm-carto/4
plugin=$shared/qemu-insncount
karvo_need_shared devicebench "$usgs" "$osm" "$plugin/insncount.c"
src=$(cd "${1:-$here}" && pwd)
if [ "$src" = "$here" ]; then
    build=${KARVO_BUILD_DIR:-$here/build-devicebench}
else
    build=${KARVO_BUILD_DIR:-$here/build-devicebench-$(basename "$src")}
fi

# The viewer as the armel package has it, built by the source tree's own build files; the
# sysroot and compilers come as for scripts/cross.sh.
karvo_use_build "$build"
karvo_install_cross_deps armel
karvo_cross_sysroot armel "$build"
KARVO_ROOT=$src karvo_build "$build" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/armel.cmake" \
    -DKARVO_SYSROOT="$build/sysroot" -DKARVO_TESTS=OFF -DKARVO_BENCH=OFF -DKARVO_WERROR=ON
viewer=$build/karvo
# The shared plugin's count, with the points of the touch loop a driver needs to see.
gcc -O2 -Wall -shared -fPIC -I"$plugin" -o "$build/framecount.so" "$here/scripts/devicebench/framecount.c" ||
    { karvo_say "the counting plugin did not build"; exit 1; }
# The entry of the touch wait (the frame that answers a touch is on the screen), of a look at
# the touchscreen and of a slice of the work done while waiting (none in older viewers).
# (awk reads nm's whole output: stopping early would end nm by a broken pipe.)
address() { nm -C "$viewer" | awk -v f="$1" '!found && index($0, " " f "(") { print $1; found = 1 }'; }
points="wait=$(address TsScreen_waitpen),poll=$(address TsScreen_pen)"
slice=$(address idleslice)
[ -n "$slice" ] && points="$points,slice=$slice"
# Every tile the loader loads is a file opened; in a touch of the map view or a menu without
# debug, nothing else opens one. The viewer is linked statically: fopen and fopen64 are its
# own, and both go on to the C library's __fopen_internal.
points="$points,load=$(nm "$viewer" | awk '!found && $3 == "__fopen_internal" { print $1; found = 1 }')"

work=$(mktemp -d "${TMPDIR:-/tmp}/karvo-devicebench-XXXXXX")
trap 'rm -rf "$work"' EXIT
[ -n "${KARVO_DEVICEBENCH_KEEP:-}" ] && trap 'echo "devicebench: kept $work" >&2' EXIT

# The mark the plugin keeps: instructions so far, the system call being entered, the
# number of calls, guest threads, and a sequence number that is odd while it changes.
readmark() {
    local m
    while :; do
        read -r -a m < <(od -An -t u8 -v -N 40 "$1" | tr -s ' \n' '  ')
        [ "${#m[@]}" -eq 5 ] && [ $((m[4] % 2)) -eq 0 ] && break
        sleep 0.005
    done
    echo "${m[0]} ${m[1]} ${m[2]}"
}

# Waiting for a touch is sleeping in poll (168), ppoll (336) or ppoll_time64 (414), with no
# system call since for three looks 20 ms apart. Waits until the mark says so and its call
# count differs from $2 (the count when the last touch was written); prints the mark.
waitready() {
    local mark=$1 after=$2 pid=$3 last="" now insns call calls stable=0
    while kill -0 "$pid" 2>/dev/null; do
        now=$(readmark "$mark")
        read -r insns call calls <<<"$now"
        case $call in
        168 | 336 | 414)
            if [ "$calls" != "$after" ] && [ "$now" = "$last" ]; then
                stable=$((stable + 1))
                [ $stable -ge 2 ] && { echo "$now"; return 0; }
            else
                stable=0
            fi
            ;;
        *) stable=0 ;;
        esac
        last=$now
        sleep 0.02
    done
    return 1
}

# run NAME TREE SCENARIO [KEY=VALUE...]: the viewer on a copy-free map folder linking the
# tree's zoom level, touched in lockstep by SCENARIO's lines "LABEL X Y", by a patient user
# (runonce) and a hasty one (runhasty). Writes $work/NAME.steps with "LABEL PATIENT TILES
# HASTY" per touch: the instructions from the touch to the frame that answers it for each
# user, and the tiles the patient user's touch loaded (the files opened between the two).
# $work/NAME.totals holds the whole scenario's instructions, patient and hasty.
run() {
    local name=$1 tree=$2 scen=$3
    shift 3
    runonce "$name" "$tree" "$scen" debug=0 "$@"
    runhasty "$name.hasty" "$tree" "$scen" debug=0 "$@"
    paste -d ' ' <(cut -d ' ' -f 1,2,3 "$work/$name.counts") \
        <(cut -d ' ' -f 2 "$work/$name.hasty.counts") >"$work/$name.steps"
    echo "$(cat "$work/$name.total") $(cat "$work/$name.hasty.total")" >"$work/$name.totals"
}

# mapfolder NAME TREE [KEY=VALUE...]: $work/NAME with the tree's zoom level linked, config.txt
# (the first line of a key wins, so the caller's keys come first), screen file, touch FIFO.
mapfolder() {
    local name=$1 tree=$2 dir zoom xs ys x0 y0 kv
    shift 2
    dir=$work/$name
    mkdir -p "$dir"
    zoom=$(basename "$tree")
    ln -s "$tree" "$dir/$zoom"
    xs=$(find "$tree" -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort -n)
    ys=$(find "$tree/$(echo "$xs" | head -n 1)" -name '*.png' -printf '%f\n' | sed 's/\.png$//' | sort -n)
    x0=$(echo "$xs" | head -n 1) y0=$(echo "$ys" | head -n 1)
    {
        for kv in "$@"; do
            case $kv in
            centre=*) [ -e "$dir/geopos.txt" ] || echo "${kv#centre=}" | tr , ' ' >"$dir/geopos.txt" ;;
            *) echo "$kv" ;;
            esac
        done
        echo "xtiles=$(echo "$xs" | wc -l)"
        echo "ytiles=$(echo "$ys" | wc -l)"
        echo "xtilesize=256"
        echo "ytilesize=256"
        echo "scrollstep=64"
        echo "screenwidth=480"
        echo "screenheight=272"
        echo "cachemaxtiles=400"
        echo "toplefttile_x=$x0"
        echo "toplefttile_y=$y0"
        echo "zoomlevel=$zoom"
        echo "showsz=1"
        echo "screenrecord=0"
        echo "killquelt=0"
        echo "mapname=devicebench"
        # Map pixels are the calibration's degrees, so ./geopos.txt ("Y X") places the centre.
        printf 'cali_lat1=0\ncali_long1=0\ncali_x1=0\ncali_y1=0\n'
        printf 'cali_lat2=1000\ncali_long2=1000\ncali_x2=1000\ncali_y2=1000\n'
        for kv in xvpsize=480 yvpsize=272 centre=136,240; do
            case $kv in
            centre=*) [ -e "$dir/geopos.txt" ] || echo "${kv#centre=}" | tr , ' ' >"$dir/geopos.txt" ;;
            *) echo "$kv" ;;
            esac
        done
    } >"$dir/config.txt"
    head -c $((480 * 272 * 2)) /dev/zero >"$dir/screen.raw"
    mkfifo "$dir/ts.fifo"
    head -c 40 /dev/zero >"$dir/mark"
}

# startviewer DIR [gate=FIFO]: the viewer under the counting plugin, in the background ($!).
startviewer() {
    local dir=$1 extra=${2:+,$2}
    (
        cd "$dir" && exec env -i PATH=/usr/bin:/bin KARVO_PLATFORM=headless KARVO_FBDEV=screen.raw KARVO_TSDEV=ts.fifo \
            qemu-arm -cpu arm926 -plugin "$build/framecount.so,mark=$dir/mark,log=$dir/log,out=$dir/total,$points$extra" \
            "$viewer" config.txt >"$dir/stdout" 2>"$dir/stderr"
    ) &
}

# One pen-down record (pen, x, y, reserved: little-endian 16-bit each) in a single write to
# descriptor 3, so the viewer never reads part of one.
touch() {
    # shellcheck disable=SC2059 # the format is the record's bytes
    printf "\\x01\\x00\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8)))\\x$(printf %02x $(($2 & 255)))\\x$(printf %02x $(($2 >> 8)))\\x00\\x00" >"$3"
    cat "$3" >&3
}

# The instructions before the last wait entry in a plugin log.
lastwait() { awk '$1 == "W" { n = $2 } END { print n + 0 }' "$1"; }
# The files opened in a plugin log after instruction $2, up to instruction $3.
opened() { awk -v a="$2" -v b="$3" '$1 == "L" && $2 > a && $2 <= b { n++ } END { print n + 0 }' "$1"; }

# The patient user touches only once the viewer sleeps in its wait with nothing left to do.
# A touch counts from the instructions at that sleep to the last wait entry before the next
# sleep: the frame that answers it.
runonce() {
    local name=$1 tree=$2 scen=$3 dir label x y pid now insns call calls frame
    local before=0 prev
    shift 3
    mapfolder "$name" "$tree" "$@"
    dir=$work/$name
    : >"$work/$name.counts"
    startviewer "$dir"
    pid=$!
    exec 3<>"$dir/ts.fifo"
    prev=start calls=-1
    while read -r label x y; do
        now=$(waitready "$dir/mark" "$calls" "$pid") || { karvo_say "the viewer ($name) ended before '$label'"; exit 1; }
        read -r insns call calls <<<"$now"
        frame=$(lastwait "$dir/log")
        echo "$prev $((frame - before)) $(opened "$dir/log" "$before" "$frame")" >>"$work/$name.counts"
        before=$insns prev=$label
        touch "$x" "$y" "$dir/record"
    done < <(grep -v '^[[:space:]]*\(#\|$\)' "$scen")
    wait "$pid" || { karvo_say "the viewer ($name) ended with status $?"; exit 1; }
    exec 3>&-
    read -r _ insns _ <"$dir/total"
    echo "$prev $((insns - before)) 0" >>"$work/$name.counts"
    echo "$insns" >"$work/$name.total"
    # The longest slice of waiting work: from its start to the next look at the touchscreen.
    awk '$1 == "S" { s = $2 } $1 == "P" && s { if ($2 - s > m) m = $2 - s; s = 0 } END { print m + 0 }' \
        "$dir/log" >"$work/$name.slice"
}

# The hasty user touches the moment the frame that answers the last touch is complete: the
# plugin holds the viewer at each wait entry until the next touch is written. A touch
# counts from that entry to the next. (A tap during a menu's pause and drain would be
# dropped as the drain drops it; the user's tap that counts is the one the wait takes.)
runhasty() {
    local name=$1 tree=$2 scen=$3 dir label x y pid seen=0 n frame before=0 prev=start
    shift 3
    mapfolder "$name" "$tree" "$@"
    dir=$work/$name
    mkfifo "$dir/gate"
    : >"$dir/log"
    : >"$work/$name.counts"
    startviewer "$dir" "gate=$dir/gate"
    pid=$!
    exec 3<>"$dir/ts.fifo" 4<>"$dir/gate"
    while read -r label x y; do
        # An older viewer's information screen waits in a copy of the wait inlined where
        # the counter cannot see it: that one touch comes once the viewer sleeps.
        if [ "$prev" = start ] && [ -z "$slice" ]; then
            n=$(waitready "$dir/mark" -1 "$pid") || { karvo_say "the viewer ($name) ended before '$label'"; exit 1; }
            echo "$prev 0 0" >>"$work/$name.counts"
            before=${n%% *} prev=$label
            touch "$x" "$y" "$dir/record"
            continue
        fi
        while n=$(grep -c '^W' "$dir/log" || true); [ "$n" -le "$seen" ]; do
            kill -0 "$pid" 2>/dev/null || { karvo_say "the viewer ($name) ended before '$label'"; exit 1; }
            sleep 0.01
        done
        seen=$n
        frame=$(lastwait "$dir/log")
        echo "$prev $((frame - before)) 0" >>"$work/$name.counts"
        before=$frame prev=$label
        touch "$x" "$y" "$dir/record"
        printf g >&4
    done < <(grep -v '^[[:space:]]*\(#\|$\)' "$scen")
    wait "$pid" || { karvo_say "the viewer ($name) ended with status $?"; exit 1; }
    exec 3>&- 4>&-
    read -r _ insns _ <"$dir/total"
    echo "$prev $((insns - before)) 0" >>"$work/$name.counts"
    echo "$insns" >"$work/$name.total"
}

# scenario FILE RIGHT LEFT MENUS: the information screen away, RIGHT touches of the right
# edge (a new column of tiles every fourth), LEFT of the left edge (all cached), MENUS
# openings and closings of the main menu, then "Exit KARVO".
scenario() {
    local i
    {
        echo "info 240 136"
        for ((i = 0; i < $2; i++)); do echo "right 470 136"; done
        for ((i = 0; i < $3; i++)); do echo "left 10 136"; done
        for ((i = 0; i < $4; i++)); do printf 'menu 240 136\nclose 240 136\n'; done
        printf 'menu 240 136\nexit 470 262\n'
    } >"$1"
}
scenario "$work/walk" 24 24 5
scenario "$work/short" 8 8 0
karvo_say "counting the instructions of the armel viewer ($src) under qemu-arm -cpu arm926"
run usgs "$usgs" "$work/walk"
run half "$usgs" "$work/short" yvpsize=136
run osm "$osm" "$work/short" centre=1416,240
# The card's own settings, as karvo-maptiles writes them: nine tiles cached, scroll step 20.
run card "$usgs" "$work/walk" cachemaxtiles=9 scrollstep=20

# The figures: instructions, and milliseconds for 400 million instructions a second, for the
# patient user (column 2 of the steps) and the hasty one (column 4).
line() {
    awk -v what="$1" -v p="$2" -v h="$3" \
        'BEGIN { printf "  %-46s %14.0f %14.0f   %8.2f ms %8.2f ms\n", what, p, h, p / 400000, h / 400000 }'
}
one() { awk -v what="$1" -v n="$2" 'BEGIN { printf "  %-46s %14.0f %14s   %8.2f ms\n", what, n, "", n / 400000 }'; }
mean() {
    awk -v label="$2" -v loads="$3" -v col="${4:-2}" \
        '$1 == label && ((loads == "some") == ($3 > 0)) { s += $col; n++ } END { print n ? s / n : 0 }' "$1"
}
tiles() { awk -v label="$2" '$1 == label && $3 > 0 { s += $3; n++ } END { print n ? s / n : 0 }' "$1"; }
step() { awk -v label="$2" -v col="${3:-2}" '$1 == label { s += $col } END { print s + 0 }' "$1"; }
both() { line "$1" "$(mean "$2" "$3" "$4" 2)" "$(mean "$2" "$3" "$4" 4)"; }
# A tile decode, from the hasty user's touches, who leaves the viewer no time to decode early:
# the column touch less the cached one, per tile.
decode() {
    awk -v c="$(mean "$1" right some 4)" -v r="$(mean "$1" right none 4)" -v t="$(tiles "$1" right)" \
        'BEGIN { print t ? (c - r) / t : 0 }'
}
figures() {
    local s=$work/$1.steps
    both "cached scroll touch" "$s" left none
    both "scroll touch decoding a new column of $(tiles "$s" right) tiles" "$s" right some
    both "menu open" "$s" menu none
    both "menu close" "$s" close none
    line "information screen's tap to the first map frame" "$(step "$s" info 2)" "$(step "$s" info 4)"
    line "start to the first map frame" "$(($(step "$s" start 2) + $(step "$s" info 2)))" \
        "$(($(step "$s" start 4) + $(step "$s" info 4)))"
    read -r p h <"$work/$1.totals"
    line "the whole scenario" "$p" "$h"
    awk -v n="$(cat "$work/$1.slice")" 'BEGIN { printf "  %-46s %14.0f\n", "longest slice of work while waiting", n }'
}
u=$work/usgs.steps h=$work/half.steps
# The composition's share of a cached touch grows with the viewport's rows: the same left
# touches with 480x272 and 480x136 differ by the composition of 480 x 136 pixels each.
perpixel=$(awk 'FNR == NR { if ($1 == "left") a[++n] = $2; next } $1 == "left" { b[++m] = $2 }
    END { for (i = 1; i <= m; i++) d += a[n - m + i] - b[i]; print d / m / (480 * 136) }' "$u" "$h")
echo "devicebench: the armel viewer of $src, ARM instructions (qemu-arm -cpu arm926, counted) from a touch to the frame that answers it, for a patient and a hasty user, and an estimate for a 400 MHz ARM926EJ-S at one instruction a cycle"
printf '  %-46s %14s %14s   %11s %11s\n' "" patient hasty patient hasty
echo " USGS zoom 16, scroll step 64, every tile cached:"
figures usgs
echo " the card's settings (nine tiles cached, scroll step 20):"
figures card
echo " tile decodes:"
one "true-colour tile decode (USGS zoom 16)" "$(decode "$u")"
one "palette tile decode (OpenStreetMap zoom 4)" "$(decode "$work/osm.steps")"
awk -v p="$perpixel" 'BEGIN { printf "  %-46s %14.1f\n", "composition, per pixel", p }'
