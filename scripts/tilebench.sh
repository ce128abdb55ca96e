#!/usr/bin/env bash
# scripts/tilebench.sh [IMPORTER...]: what the importer's PNG files cost the device. Imports
# the shared USGS archive with each IMPORTER (a karvo-maptiles program, an older build's say)
# and with this checkout's karvo-maptiles, then for each folder prints the bytes of its PNG
# files and the ARM instructions of one zoom-16 tile load by this checkout's viewer code
# (karvo-decodecount built for armel, counted under `qemu-arm -cpu arm926` with the plugin
# of ../shared/qemu-insncount; the same count from run to run). The shared zoom-16 tree is
# counted too, as the tiles came. Each folder's tiles must decode to the pixels of the
# first folder's, else the script ends with status 1. Builds into build-tilebench/
# (KARVO_BUILD_DIR chooses another folder); skips with one line when ../shared is missing.
set -euo pipefail
KARVO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
KARVO_USAGE="usage: scripts/tilebench.sh [IMPORTER...]
Imports the shared USGS archive with each IMPORTER and with this checkout's karvo-maptiles,
and prints for each folder the bytes of its PNG files and the ARM instructions of one zoom-16
tile load under qemu-arm -cpu arm926 (built into build-tilebench/; skipped with one line
without ../shared)."
. "$KARVO_ROOT/scripts/deps.sh"
karvo_help "$@"
shared=$(cd "$KARVO_ROOT/.." && pwd)/shared
archive=$shared/maps/archives/usgs-mt-whitney-8-15-webp-512.pmtiles
tree=$shared/maps/usgs-whitney
plugin=$shared/qemu-insncount
karvo_need_shared tilebench "$archive" "$tree/16" "$plugin/insncount.c"
importers=()
for importer in "$@"; do
    [ -x "$importer" ] || { karvo_say "$importer is no program"; exit 1; }
    importers+=("$(realpath "$importer")")
done

build=${KARVO_BUILD_DIR:-$KARVO_ROOT/build-tilebench}
jobs=$(karvo_jobs CMAKE_BUILD_PARALLEL_LEVEL)
karvo_use_build "$build"
karvo_install_cross_deps armel
karvo_install_deps
karvo_cross_sysroot armel "$build"
# make BUILD LOG TARGET... [-- CMAKE-OPTION...]: only the programs needed, not the whole tree.
buildpart() {
    local dir=$1 log=$KARVO_LOGS/$2 targets=()
    shift 2
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do targets+=("$1") && shift; done
    [ $# -gt 0 ] && shift
    karvo_say "building ${targets[*]} in $dir (log: $log)"
    {
        cmake -S "$KARVO_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKARVO_TESTS=OFF -DKARVO_BENCH=OFF \
            -DKARVO_WERROR=ON "$@" && cmake --build "$dir" -j"$jobs" --target "${targets[@]}"
    } >"$log" 2>&1 || karvo_fail "$log" "the build failed"
}
buildpart "$build/native" native.log karvo-maptiles karvo-decodecount -- -DKARVO_SDL=OFF
buildpart "$build/armel" armel.log karvo-decodecount -- -DCMAKE_TOOLCHAIN_FILE="$KARVO_ROOT/cmake/armel.cmake" \
    -DKARVO_SYSROOT="$build/sysroot"
gcc -O2 -Wall -shared -fPIC -I"$plugin" -o "$build/insncount.so" "$plugin/insncount.c" ||
    { karvo_say "the counting plugin did not build"; exit 1; }
importers+=("$build/native/karvo-maptiles")

work=$(mktemp -d "${TMPDIR:-/tmp}/karvo-tilebench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# count FOLDER [--none]: the ARM instructions of loading every zoom-16 tile of FOLDER.
count() {
    qemu-arm -cpu arm926 -plugin "$build/insncount.so,out=$work/count" "$build/armel/karvo-decodecount" \
        "$1" config-16.txt "${@:2}" || { karvo_say "the ARM decoder failed on $1"; exit 1; }
    read -r _ insns _ <"$work/count"
    echo "$insns"
}

# The shared tree has no configuration of its own: the one of the first import fits it.
printf '%s\n' "${importers[@]}" >"$work/list"
mkdir -p "$work/shared"
ln -s "$tree/16" "$work/shared/16"
karvo_say "importing $archive with ${#importers[@]} importer(s) and counting under qemu-arm -cpu arm926"
n=0
rows=()
for importer in "${importers[@]}" shared; do
    if [ "$importer" = shared ]; then
        folder=$work/shared
        cp "$work/0/config-16.txt" "$folder/"
        what="the shared zoom-16 tree, as cut"
    else
        folder=$work/$n
        "$importer" "$archive" "$folder" >"$work/$n.log" 2>&1 ||
            { karvo_say "$importer failed:"; cat "$work/$n.log" >&2; exit 1; }
        what=$importer
        [ "$importer" = "$build/native/karvo-maptiles" ] && what="this checkout ($KARVO_ROOT)"
    fi
    "$build/native/karvo-decodecount" "$folder" config-16.txt --hash >"$work/$n.hash"
    tiles=$(wc -l <"$work/$n.hash")
    cmp -s "$work/0.hash" "$work/$n.hash" ||
        { karvo_say "the zoom-16 tiles of $what decode to other pixels than those of ${importers[0]}"; exit 1; }
    level=$(find -L "$folder/16" -name '*.png' -printf '%s\n' | awk '{ s += $1 } END { print s }')
    all=$level
    [ "$importer" = shared ] || all=$(find "$folder" -name '*.png' -printf '%s\n' | awk '{ s += $1 } END { print s }')
    perload=$(awk -v a="$(count "$folder")" -v b="$(count "$folder" --none)" -v t="$tiles" 'BEGIN { printf "%.0f", (a - b) / t }')
    rows+=("$(printf '%s\t%s\t%s\t%s' "$perload" "$all" "$level" "$what")")
    n=$((n + 1))
done
echo "tilebench: the zoom-16 tiles ($tiles) decode to the same pixels in every folder; per folder: ARM instructions"
echo "of one zoom-16 tile load (mean), bytes of all PNG files, bytes of the zoom-16 files, importer"
printf '%s\n' "${rows[@]}" | awk -F '\t' -v base="${rows[0]}" '
    BEGIN { split(base, b, "\t") }
    { printf "  %10d (%5.3f)  %10d (%5.3f)  %10d  %s\n", $1, $1 / b[1], $2, $2 / b[2], $3, $4 }'
