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
gcc -O2 -Wall -shared -fPIC -I"$plugin" -o "$build/insncount.so" "$plugin/insncount.c" ||
    { karvo_say "the counting plugin did not build"; exit 1; }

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
# tree's zoom level, touched in lockstep by SCENARIO's lines "LABEL X Y"; writes
# $work/NAME.steps with "LABEL INSTRUCTIONS TILES" per touch: the instructions from the
# wait before it to the wait after it, and the tiles it loaded (counted by a second run
# with debug on, which prints each load).
run() {
    local name=$1 tree=$2 scen=$3
    shift 3
    runonce "$name" "$tree" "$scen" debug=0 "$@"
    runonce "$name.debug" "$tree" "$scen" debug=1 "$@"
    paste -d ' ' <(cut -d ' ' -f 1,2 "$work/$name.counts") <(cut -d ' ' -f 3 "$work/$name.debug.counts") >"$work/$name.steps"
}

runonce() {
    local name=$1 tree=$2 scen=$3 dir zoom xs ys x0 y0 kv label x y pid mark now insns call calls
    local before=0 loads=0 lines prev
    shift 3
    dir=$work/$name
    mkdir -p "$dir"
    zoom=$(basename "$tree")
    ln -s "$tree" "$dir/$zoom"
    xs=$(find "$tree" -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort -n)
    ys=$(find "$tree/$(echo "$xs" | head -n 1)" -name '*.png' -printf '%f\n' | sed 's/\.png$//' | sort -n)
    x0=$(echo "$xs" | head -n 1) y0=$(echo "$ys" | head -n 1)
    {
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
        for kv in "$@" xvpsize=480 yvpsize=272 centre=136,240; do
            case $kv in
            centre=*) [ -e "$dir/geopos.txt" ] || echo "${kv#centre=}" | tr , ' ' >"$dir/geopos.txt" ;;
            *) echo "$kv" ;;
            esac
        done
    } >"$dir/config.txt"
    head -c $((480 * 272 * 2)) /dev/zero >"$dir/screen.raw"
    mkfifo "$dir/ts.fifo"
    mark=$dir/mark
    head -c 40 /dev/zero >"$mark"
    : >"$work/$name.counts"
    (
        cd "$dir" && exec env -i PATH=/usr/bin:/bin KARVO_PLATFORM=headless KARVO_FBDEV=screen.raw KARVO_TSDEV=ts.fifo \
            qemu-arm -cpu arm926 -plugin "$build/insncount.so,mark=$mark,out=$dir/total" "$viewer" config.txt \
            >"$dir/stdout" 2>"$dir/stderr"
    ) &
    pid=$!
    exec 3<>"$dir/ts.fifo"
    prev=start calls=-1
    while read -r label x y; do
        now=$(waitready "$mark" "$calls" "$pid") || { karvo_say "the viewer ($name) ended before '$label'"; exit 1; }
        read -r insns call calls <<<"$now"
        lines=$(grep -c '^Load tile' "$dir/stdout" || true)
        echo "$prev $((insns - before)) $((lines - loads))" >>"$work/$name.counts"
        before=$insns loads=$lines prev=$label
        # One pen-down record (pen, x, y, reserved: little-endian 16-bit each) in a single
        # write, so the viewer never reads part of one.
        # shellcheck disable=SC2059 # the format is the record's bytes
        printf "\\x01\\x00\\x$(printf %02x $((x & 255)))\\x$(printf %02x $((x >> 8)))\\x$(printf %02x $((y & 255)))\\x$(printf %02x $((y >> 8)))\\x00\\x00" >"$dir/record"
        cat "$dir/record" >&3
    done < <(grep -v '^[[:space:]]*\(#\|$\)' "$scen")
    wait "$pid" || { karvo_say "the viewer ($name) ended with status $?"; exit 1; }
    exec 3>&-
    read -r _ insns _ <"$dir/total"
    echo "$prev $((insns - before)) 0" >>"$work/$name.counts"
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

# The figures: instructions, and milliseconds for 400 million instructions a second.
line() { awk -v what="$1" -v n="$2" 'BEGIN { printf "  %-46s %14.0f   %8.2f ms\n", what, n, n / 400000 }'; }
mean() { awk -v label="$2" -v loads="$3" '$1 == label && ((loads == "some") == ($3 > 0)) { s += $2; n++ } END { print n ? s / n : 0 }' "$1"; }
tiles() { awk -v label="$2" '$1 == label && $3 > 0 { s += $3; n++ } END { print n ? s / n : 0 }' "$1"; }
u=$work/usgs.steps h=$work/half.steps o=$work/osm.steps
cached=$(mean "$u" left none)
cachedright=$(mean "$u" right none)
column=$(mean "$u" right some)
truecolour=$(awk -v c="$column" -v r="$cachedright" -v t="$(tiles "$u" right)" 'BEGIN { print (c - r) / t }')
palette=$(awk -v c="$(mean "$o" right some)" -v r="$(mean "$o" right none)" -v t="$(tiles "$o" right)" 'BEGIN { print (c - r) / t }')
first=$(awk '$1 == "start" || $1 == "info" { s += $2 } END { print s }' "$u")
menu=$(mean "$u" menu none)
close=$(mean "$u" close none)
# The composition's share of a cached touch grows with the viewport's rows: the same left
# touches with 480x272 and 480x136 differ by the composition of 480 x 136 pixels each.
perpixel=$(awk 'FNR == NR { if ($1 == "left") a[++n] = $2; next } $1 == "left" { b[++m] = $2 }
    END { for (i = 1; i <= m; i++) d += a[n - m + i] - b[i]; print d / m / (480 * 136) }' "$u" "$h")
echo "devicebench: the armel viewer of $src, ARM instructions (qemu-arm -cpu arm926, counted), and an estimate for a 400 MHz ARM926EJ-S at one instruction a cycle"
line "cached scroll touch (USGS zoom 16)" "$cached"
line "scroll touch decoding a new column of $(tiles "$u" right) tiles" "$column"
line "true-colour tile decode (USGS zoom 16)" "$truecolour"
line "palette tile decode (OpenStreetMap zoom 4)" "$palette"
line "menu open" "$menu"
line "menu close" "$close"
line "menu open and close" "$(awk -v a="$menu" -v b="$close" 'BEGIN { print a + b }')"
line "start to the first map frame (9 tiles)" "$first"
awk -v p="$perpixel" 'BEGIN { printf "  %-46s %14.1f\n", "composition, per pixel", p }'
