# Sourced by the demo and test scripts: installs the Debian packages the build needs.
# As root it runs apt-get itself; otherwise it prints the one line to run and stops.
KARVO_PACKAGES="build-essential cmake pkg-config libgd-dev libpng-dev libsqlite3-dev zlib1g-dev libsdl2-dev libgtest-dev libgmock-dev googletest libbenchmark-dev"

karvo_missing_packages() {
    local missing="" p
    for p in $KARVO_PACKAGES; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
    done
    echo "$missing"
}

karvo_install_deps() {
    local missing
    missing=$(karvo_missing_packages)
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "karvo: missing packages; run this once, then try again:" >&2
        echo "  sudo apt-get install -y$missing" >&2
        exit 1
    fi
    echo "karvo: installing$missing" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -q $missing >/dev/null 2>&1 || { apt-get update -q >/dev/null && apt-get install -y -q $missing >/dev/null; } || {
        echo "karvo: apt-get could not install$missing" >&2
        exit 1
    }
}

# karvo_build DIR [cmake options...]: configures and builds the project into DIR.
karvo_build() {
    local dir=$1
    shift
    cmake -S "$KARVO_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null &&
        cmake --build "$dir" -j"$(nproc)" >/dev/null || {
        echo "karvo: build failed in $dir (run: cmake --build $dir)" >&2
        exit 1
    }
}
