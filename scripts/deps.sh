# Sourced by the demo and test scripts: installs the Debian packages the build needs and
# builds, saying what happens and keeping the full logs in the build folder.
# As root it runs apt-get itself; otherwise it prints the one line to run and stops.
# shellcheck shell=bash
KARVO_PACKAGES="build-essential cmake pkg-config libgd-dev libpng-dev libsqlite3-dev zlib1g-dev libsdl2-dev libgtest-dev libgmock-dev googletest libbenchmark-dev"

karvo_say() {
    echo "karvo: $*" >&2
}

# karvo_fail LOG MESSAGE: the message, the end of the log that tells why, and where the rest is.
karvo_fail() {
    local log=$1
    shift
    karvo_say "$*; the end of $log:"
    tail -n 40 "$log" >&2
    exit 1
}

karvo_missing_packages() {
    local missing="" p
    for p in $KARVO_PACKAGES; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
    done
    echo "$missing"
}

# The line a user without root runs once: a minimal Debian has no sudo and, before its first
# update, no package lists, so the line refreshes them and uses sudo only where it exists.
karvo_root_line() {
    local apt="apt-get update && apt-get install -y$1"
    if command -v sudo >/dev/null 2>&1; then
        echo "sudo sh -c '$apt'"
    else
        echo "su -c '$apt'"
    fi
}

# karvo_use_build DIR: refuses a build folder the current user cannot write (one made by an
# earlier run as root, say) before anything is installed or configured into it.
karvo_use_build() {
    local dir=$1 blocked
    if [ -e "$dir" ]; then
        blocked=$dir
        [ -w "$dir" ] && blocked=$(find "$dir" ! -writable -print -quit 2>/dev/null)
        if [ -n "$blocked" ]; then
            karvo_say "$dir is not writable by $(id -un): $blocked belongs to $(stat -c %U "$blocked") (an earlier run as another user?)"
            karvo_say "remove it as that user (rm -rf $dir) or build elsewhere with KARVO_BUILD_DIR=..."
            exit 1
        fi
    fi
    mkdir -p "$dir/logs" || {
        karvo_say "cannot make $dir; build elsewhere with KARVO_BUILD_DIR=..."
        exit 1
    }
    KARVO_LOGS=$dir/logs
}

karvo_install_deps() {
    local missing count log=$KARVO_LOGS/apt.log
    missing=$(karvo_missing_packages)
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        karvo_say "missing packages; run this once, then try again:"
        echo "  $(karvo_root_line "$missing")" >&2
        exit 1
    fi
    count=$(echo "$missing" | wc -w)
    karvo_say "installing $count packages:$missing (log: $log)"
    export DEBIAN_FRONTEND=noninteractive
    # shellcheck disable=SC2086 # one word per package
    {
        apt-get install -y -q $missing || { apt-get update -q && apt-get install -y -q $missing; }
    } >"$log" 2>&1 || karvo_fail "$log" "apt-get could not install$missing"
}

# karvo_build DIR [cmake options...]: configures and builds the project into DIR.
karvo_build() {
    local dir=$1
    shift
    karvo_say "configuring in $dir (log: $KARVO_LOGS/configure.log)"
    cmake -S "$KARVO_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$KARVO_LOGS/configure.log" 2>&1 ||
        karvo_fail "$KARVO_LOGS/configure.log" "configuring failed"
    karvo_say "building with $(nproc) jobs (log: $KARVO_LOGS/build.log)"
    cmake --build "$dir" -j"$(nproc)" >"$KARVO_LOGS/build.log" 2>&1 ||
        karvo_fail "$KARVO_LOGS/build.log" "the build failed"
}
