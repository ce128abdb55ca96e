# Sourced by the demo and test scripts: installs the Debian packages the build needs.
# As root it runs apt-get itself; otherwise it prints the one line to run and stops.
KARVO_PACKAGES="build-essential cmake pkg-config libgd-dev libpng-dev libsdl2-dev libgtest-dev libgmock-dev googletest libbenchmark-dev"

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

# Cross builds for the device (scripts/cross.sh, scripts/package.sh) -------------------------

# karvo_cross_triplet ARCH: the GNU triplet of a Debian ARM architecture (armel, armhf).
karvo_cross_triplet() {
    case $1 in
    armel) echo arm-linux-gnueabi ;;
    armhf) echo arm-linux-gnueabihf ;;
    *)
        echo "karvo: unknown architecture '$1' (armel or armhf)" >&2
        return 1
        ;;
    esac
}

# karvo_install_cross_deps ARCH: the cross compilers, qemu-user, and what the native
# viewer needs that the ARM viewer's frames are compared with.
karvo_install_cross_deps() {
    KARVO_PACKAGES="build-essential cmake pkg-config libgd-dev libpng-dev file crossbuild-essential-$1 qemu-user debian-archive-keyring" karvo_install_deps
}

# The target architecture's libraries: headers and static archives only, taken from
# Debian's own packages. Multiarch cannot install them for armel (the security archive has
# no armel, so libc6:armel never matches the build machine's version), and a sysroot of
# our own leaves the build machine's packages alone for armhf too. The C and C++
# libraries come with the cross compilers.
KARVO_SYSROOT_PACKAGES="libgd-dev libpng-dev zlib1g-dev libgtest-dev"

# karvo_cross_sysroot ARCH DIR: unpacks those packages into DIR/sysroot, through an apt
# of its own in DIR/apt (the build machine's package lists and architectures stay as they
# are), from the Debian mirror the machine's apt already uses. Kept once made.
karvo_cross_sysroot() {
    local arch=$1 dir=$2 triplet mirror codename apt sysroot deb link target
    triplet=$(karvo_cross_triplet "$arch") || return 1
    sysroot=$dir/sysroot apt=$dir/apt
    [ "$(cat "$sysroot/.packages" 2>/dev/null)" = "$KARVO_SYSROOT_PACKAGES" ] && return 0
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    mirror=$(apt-get indextargets --format '$(REPO_URI) $(CODENAME) $(COMPONENT) $(ORIGIN)' 'Created-By: Packages' |
        awk -v c="$codename" '$2 == c && $3 == "main" && $4 == "Debian" { print $1; exit }')
    if [ -z "$mirror" ]; then
        echo "karvo: this machine's apt names no Debian '$codename' main archive to take the $arch libraries from" >&2
        return 1
    fi
    echo "karvo: making the $arch sysroot in $sysroot" >&2
    rm -rf "$sysroot" "$apt" && mkdir -p "$sysroot" "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/debs" || return 1
    : >"$apt/status"
    echo "deb [arch=$arch signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $codename main" >"$apt/sources.list"
    set -- -o "Dir::Etc::SourceList=$apt/sources.list" -o Dir::Etc::SourceParts=/nonexistent \
        -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o "Dir::State::Status=$apt/status" \
        -o "APT::Architecture=$arch" -o "APT::Architectures=$arch" -o Debug::NoLocking=1 \
        -o APT::Sandbox::User=root
    apt-get "$@" -q update >"$apt/update.log" 2>&1 &&
        (cd "$apt/debs" && apt-get "$@" -q download $KARVO_SYSROOT_PACKAGES) >"$apt/download.log" 2>&1 || {
        echo "karvo: apt could not fetch the $arch packages ($KARVO_SYSROOT_PACKAGES); see $apt/*.log" >&2
        return 1
    }
    for deb in "$apt"/debs/*.deb; do
        dpkg-deb -x "$deb" "$sysroot" || return 1
    done
    # Absolute links point into the build machine; inside the sysroot they must stay inside.
    find "$sysroot" -type l -lname '/*' | while read -r link; do
        target=$(readlink "$link")
        ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$sysroot$target")" "$link"
    done
    # The static link takes libgd with zlib and libpng only: the viewer and the tools never
    # reach its font, JPEG, TIFF, WebP, HEIF or AVIF code.
    sed -i 's/^Requires.private:.*/Requires.private: zlib libpng/' "$sysroot/usr/lib/$triplet/pkgconfig/gdlib.pc" || return 1
    echo "$KARVO_SYSROOT_PACKAGES" >"$sysroot/.packages"
}

# karvo_cross_build ARCH DIR [cmake options...]: the sysroot and a static ARM build in DIR,
# with the native viewer in DIR/native for its frame comparison.
karvo_cross_build() {
    local arch=$1 dir=$2
    shift 2
    karvo_cross_sysroot "$arch" "$dir" || exit 1
    cmake -S "$KARVO_ROOT" -B "$dir/native" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKARVO_TESTS=OFF \
        -DKARVO_BENCH=OFF -DKARVO_SDL=OFF >/dev/null &&
        cmake --build "$dir/native" --target karvo -j"$(nproc)" >/dev/null || {
        echo "karvo: the native viewer did not build in $dir/native (run: cmake --build $dir/native --target karvo)" >&2
        exit 1
    }
    karvo_build "$dir" -DCMAKE_TOOLCHAIN_FILE="$KARVO_ROOT/cmake/$arch.cmake" -DKARVO_SYSROOT="$dir/sysroot" \
        -DKARVO_NATIVE_KARVO="$dir/native/karvo" "$@"
}

# karvo_emulated ARCH DIR COMMAND...: runs COMMAND where ARM programs start like native
# ones, so that tests, the launcher and the tour start the ARM viewer and tools under
# qemu-user too. A private user and mount namespace gets its own binfmt_misc with one entry
# for ARM ELF files (the build machine's handlers stay as they are); the entry runs
# DIR/qemu-ARCH, which gives qemu the CPU of the architecture.
karvo_emulated() {
    local arch=$1 dir=$2 cpu
    shift 2
    case $arch in
    armel) cpu=arm926 ;;
    *) cpu=cortex-a7 ;;
    esac
    printf '#!/bin/sh\nexec qemu-arm -cpu %s "$@"\n' "$cpu" >"$dir/qemu-$arch" && chmod +x "$dir/qemu-$arch" || return 1
    unshare --user --map-root-user --mount -- sh -c '
        mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null &&
            printf "%s" ":karvo-arm:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x28\x00:\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:$0:" \
                >/proc/sys/fs/binfmt_misc/register || {
            echo "karvo: this kernel gives a user namespace no binfmt_misc of its own (Linux 6.7 or later does), so ARM programs cannot start ARM programs here" >&2
            exit 1
        }
        exec "$@"' "$dir/qemu-$arch" "$@"
}
