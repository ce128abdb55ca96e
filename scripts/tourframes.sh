#!/usr/bin/env bash
# Writes the README's pictures, docs/tour/*.png, from the headless tour on the demo map,
# as docs/tour/frames.txt names them. A deliberate act after a change to what the viewer
# draws: the test that compares them with the tour never rewrites them.
set -euo pipefail
KARVO_ROOT=$(cd "$(dirname "$0")/.." && pwd)
export KARVO_ROOT
KARVO_USAGE="usage: scripts/tourframes.sh
Builds karvo into build/ (or KARVO_BUILD_DIR), runs the headless tour on the demo map and
writes the README's pictures docs/tour/*.png that docs/tour/frames.txt names."
. "$KARVO_ROOT/scripts/deps.sh"
karvo_help "$@"
build=${KARVO_BUILD_DIR:-$KARVO_ROOT/build}
# shellcheck disable=SC2086 # one word per option
karvo_ready "$build" $KARVO_NATIVE_OPTIONS

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$build/karvo-demo-map" "$scratch/demo-map" >/dev/null
"$build/karvo-mapconfig" "$scratch/demo-map" >/dev/null
"$build/karvo-tour" "$scratch/demo-map" "$scratch/frames" >/dev/null || {
    echo "tourframes: the tour failed; see $scratch/frames/karvo.log" >&2
    trap - EXIT
    exit 1
}
while read -r name frame; do
    case $name in '' | '#'*) continue ;; esac
    found=$(find "$scratch/frames" -name "[0-9][0-9]-$frame.png" | head -n 1)
    if [ -z "$found" ]; then
        echo "tourframes: the tour saved no frame $frame" >&2
        exit 1
    fi
    cp "$found" "$KARVO_ROOT/docs/tour/$name.png"
    echo "docs/tour/$name.png"
done <"$KARVO_ROOT/docs/tour/frames.txt"
