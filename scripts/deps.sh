# Sourced by the demo and test scripts: installs the Debian packages the build needs and
# builds, saying what happens and keeping the full logs in the build folder.
# As root it runs apt-get itself; otherwise it prints the one line to run and stops.
# shellcheck shell=bash
KARVO_PACKAGES="build-essential cmake pkg-config libgd-dev libpng-dev libdeflate-dev libsqlite3-dev zlib1g-dev libsdl2-dev libgtest-dev libgmock-dev googletest libbenchmark-dev"
# What the demo's programs need: no test or benchmark libraries, no SQLite for the importer.
# shellcheck disable=SC2034 # for the scripts that source this file
KARVO_DEMO_PACKAGES="build-essential cmake pkg-config libgd-dev libpng-dev libdeflate-dev zlib1g-dev libsdl2-dev"

# The project's options as the native scripts build (test.sh, demo.sh, devicevm.sh,
# tourframes.sh): every one is set on every run, so that one given once (-DKARVO_SANITIZE=ON)
# does not stay in the build folder's cache for the runs after it. The caller's options come
# after these and win. Warnings are errors in the demo too: with the same flags a test run
# after the demo only adds the tests instead of compiling everything again.
# shellcheck disable=SC2034 # for the scripts that source this file
KARVO_NATIVE_OPTIONS="-DKARVO_WERROR=ON -DKARVO_SANITIZE=OFF -DKARVO_TESTS=ON -DKARVO_BENCH=ON -DKARVO_SDL=AUTO -DKARVO_STATIC=OFF"

# karvo_help ARGUMENTS...: when any of them is --help or -h, the script's usage and what it
# does (KARVO_USAGE) on standard output, and the script ends with 0 before anything is
# checked, installed or built.
karvo_help() {
    local a
    for a in "$@"; do
        case $a in
        -h | --help)
            printf '%s\n' "$KARVO_USAGE"
            exit 0
            ;;
        esac
    done
}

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

# karvo_root_advice WHAT PACKAGES: what is missing, and the one command a user without root
# runs once for it: a minimal Debian has no sudo and, before its first update, no package
# lists, so the command refreshes them. With sudo it is the sudo line; without, the same
# command to run as root (su needs a root password, which many machines do not have).
karvo_root_advice() {
    local apt="apt-get update && apt-get install -y$2"
    if command -v sudo >/dev/null 2>&1; then
        karvo_say "$1; run this once, then try again:"
        echo "  sudo sh -c '$apt'" >&2
    else
        karvo_say "$1; run this once as root (there is no sudo here), then try again:"
        echo "  $apt" >&2
    fi
}

# karvo_need_shared NAME PATH...: ends the script NAME with one line and status 0 (skipped)
# when a PATH of ../shared is missing.
karvo_need_shared() {
    local name=$1 need
    shift
    for need in "$@"; do
        if [ ! -e "$need" ]; then
            echo "$name: skipped: $need is missing (the shared maps and counting plugin beside the checkout)"
            exit 0
        fi
    done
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
        karvo_root_advice "missing packages" "$missing"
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

# karvo_jobs VARIABLE: how many jobs a build (CMAKE_BUILD_PARALLEL_LEVEL) or a test run
# (CTEST_PARALLEL_LEVEL) takes: KARVO_JOBS for both when set, else that variable, else one
# per processor. A value that is no whole number from 1 up ends the script (status 2).
karvo_jobs() {
    local name=KARVO_JOBS value=${KARVO_JOBS:-}
    if [ -z "$value" ]; then
        name=$1 value=${!1:-}
    fi
    [ -n "$value" ] || value=$(nproc)
    case $value in
    '' | *[!0-9]* | 0*)
        karvo_say "$name=$value is no job count (a whole number from 1)"
        exit 2
        ;;
    esac
    echo "$value"
}

# karvo_build DIR [cmake options...]: configures and builds the project into DIR, and says
# the project's options as the configuration took them. KARVO_BUILD_TARGETS, when set,
# names the targets to build instead of all of them.
karvo_build() {
    local dir=$1 jobs line
    shift
    jobs=$(karvo_jobs CMAKE_BUILD_PARALLEL_LEVEL) || exit
    karvo_say "configuring in $dir (log: $KARVO_LOGS/configure.log)"
    if ! cmake -S "$KARVO_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$KARVO_LOGS/configure.log" 2>&1; then
        line=$(grep -m 1 -o 'karvo: unknown option.*' "$KARVO_LOGS/configure.log") && karvo_say "${line#karvo: }" && exit 2
        karvo_fail "$KARVO_LOGS/configure.log" "configuring failed"
    fi
    sed -n 's/^-- karvo: /  /p' "$KARVO_LOGS/configure.log" >&2
    karvo_say "building with $jobs jobs (log: $KARVO_LOGS/build.log)"
    # shellcheck disable=SC2086 # one word per target
    cmake --build "$dir" -j"$jobs" ${KARVO_BUILD_TARGETS:+--target $KARVO_BUILD_TARGETS} >"$KARVO_LOGS/build.log" 2>&1 ||
        karvo_fail "$KARVO_LOGS/build.log" "the build failed"
}

# karvo_ready DIR [cmake options...]: the build folder checked, the missing packages
# installed and the project built into DIR, as every script that runs it starts.
karvo_ready() {
    karvo_use_build "$1"
    karvo_install_deps
    karvo_build "$@"
}

# karvo_skip_reasons JUNIT: one line "NAME: reason" per skipped test of ctest's JUnit
# report, the reason being what GTEST_SKIP() said (its lines joined by "; "), without the
# framework's trace of the SCOPED_TRACE messages that follows it, and without blank lines.
karvo_skip_reasons() {
    awk '
        /<testcase / {
            name = ""; reason = ""; inreason = 0
            if ($0 ~ /status="notrun"/ && match($0, /name="[^"]*"/))
                name = substr($0, RSTART + 6, RLENGTH - 7)
            next
        }
        name == "" { next }
        /^\[  SKIPPED \]/ || /^Google Test trace:$/ { inreason = 0 }
        inreason && /^[[:space:]]*$/ { next }
        inreason { reason = reason (reason == "" ? "" : "; ") $0; next }
        /: Skipped$/ { inreason = 1 }
        /<\/testcase>/ {
            print "  " name ": " (reason == "" ? "no reason given" : reason)
            name = ""
        }
    ' "$1" | sed 's/&lt;/</g; s/&gt;/>/g; s/&quot;/"/g; s/&apos;/'"'"'/g; s/&amp;/\&/g'
}

# karvo_suite_summary LOG JUNIT: ctest's summary from LOG, then each skipped test with its
# reason, also added to LOG.
karvo_suite_summary() {
    local log=$1 junit=$2 skips
    sed -n '/tests passed/,$p' "$log" >&2
    skips=$(karvo_skip_reasons "$junit" 2>/dev/null)
    [ -n "$skips" ] || return 0
    printf 'karvo: skipped, with their reasons:\n%s\n' "$skips" | tee -a "$log" >&2
}

# karvo_run_suite DIR WHAT [PREFIX...]: runs the suite built in DIR but the VM tests, ctest
# started behind PREFIX (the emulation of an ARM build); WHAT is said after "running N
# tests". Prints the summary with the reason of every skipped test and the output of the
# tests that failed, and ends the script with the verdict.
karvo_run_suite() {
    local dir=$1 what=$2 log count junit jobs
    shift 2
    jobs=$(karvo_jobs CTEST_PARALLEL_LEVEL) || exit
    cd "$dir" || exit 1
    log=$KARVO_LOGS/test.log junit=$KARVO_LOGS/test.xml
    count=$(ctest -N -LE 'devicevm|armvm' | sed -n 's/^Total Tests: //p')
    karvo_say "running $count tests$what (log: $log)"
    # The whole output of a skipped test is kept in the report: its reason comes last.
    if "$@" ctest -LE 'devicevm|armvm' --output-on-failure -j"$jobs" --timeout 300 --output-junit "$junit" \
        --test-output-size-passed 1000000 >"$log" 2>&1; then
        karvo_suite_summary "$log" "$junit"
        exit 0
    fi
    karvo_suite_summary "$log" "$junit"
    karvo_say "the output of the tests that failed:"
    "$@" ctest --rerun-failed --output-on-failure --timeout 300 2>&1 | tee "$KARVO_LOGS/failed.log" | tail -n 200 >&2 || true
    exit 1
}

# Cross builds for the device (scripts/cross.sh, scripts/package.sh) -------------------------

# karvo_cross_triplet ARCH: the GNU triplet of a Debian ARM architecture (armel, armhf).
karvo_cross_triplet() {
    case $1 in
    armel) echo arm-linux-gnueabi ;;
    armhf) echo arm-linux-gnueabihf ;;
    *) return 1 ;;
    esac
}

# karvo_install_cross_deps ARCH: the cross compilers, qemu-user, what the native viewer
# needs that the ARM viewer's frames are compared with, and busybox, the shell the
# package's scripts are tested with as a device runs them.
karvo_install_cross_deps() {
    KARVO_PACKAGES="build-essential cmake pkg-config libgd-dev libpng-dev libdeflate-dev file busybox crossbuild-essential-$1 qemu-user debian-archive-keyring" karvo_install_deps
}

# The target architecture's libraries: headers and static archives only, taken from
# Debian's own packages. Multiarch cannot install them for armel (the security archive has
# no armel, so libc6:armel never matches the build machine's version), and a sysroot of
# our own leaves the build machine's packages alone for armhf too. The C and C++
# libraries come with the cross compilers.
KARVO_SYSROOT_PACKAGES="libgd-dev libpng-dev libdeflate-dev zlib1g-dev libgtest-dev"

# karvo_cross_sysroot ARCH DIR: unpacks those packages into DIR/sysroot, through an apt
# of its own in DIR/apt (the build machine's package lists and architectures stay as they
# are), from the Debian mirror the machine's apt already uses. Kept once made.
karvo_cross_sysroot() {
    local arch=$1 dir=$2 triplet mirror codename apt sysroot deb link target log
    triplet=$(karvo_cross_triplet "$arch")
    sysroot=$dir/sysroot apt=$dir/apt log=$KARVO_LOGS/sysroot.log
    [ "$(cat "$sysroot/.packages" 2>/dev/null)" = "$KARVO_SYSROOT_PACKAGES" ] && return 0
    codename=$(sed -n "s/^VERSION_CODENAME=//p" /etc/os-release)
    # shellcheck disable=SC2016 # apt's own format fields
    mirror=$(apt-get indextargets --format '$(REPO_URI) $(CODENAME) $(COMPONENT) $(ORIGIN)' 'Created-By: Packages' |
        awk -v c="$codename" '$2 == c && $3 == "main" && $4 == "Debian" { print $1; exit }')
    if [ -z "$mirror" ]; then
        karvo_say "this machine's apt names no Debian '$codename' main archive to take the $arch libraries from"
        exit 1
    fi
    karvo_say "making the $arch sysroot from Debian's packages in $sysroot (log: $log)"
    rm -rf "$sysroot" "$apt" && mkdir -p "$sysroot" "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/debs" || exit 1
    : >"$apt/status"
    echo "deb [arch=$arch signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $codename main" >"$apt/sources.list"
    set -- -o "Dir::Etc::SourceList=$apt/sources.list" -o Dir::Etc::SourceParts=/nonexistent \
        -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o "Dir::State::Status=$apt/status" \
        -o "APT::Architecture=$arch" -o "APT::Architectures=$arch" -o Debug::NoLocking=1 \
        -o APT::Sandbox::User=root
    # shellcheck disable=SC2086 # one word per package
    {
        apt-get "$@" -q update && (cd "$apt/debs" && apt-get "$@" -q download $KARVO_SYSROOT_PACKAGES)
    } >"$log" 2>&1 || karvo_fail "$log" "apt could not fetch the $arch packages ($KARVO_SYSROOT_PACKAGES)"
    for deb in "$apt"/debs/*.deb; do
        dpkg-deb -x "$deb" "$sysroot" || exit 1
    done
    # Absolute links point into the build machine; inside the sysroot they must stay inside.
    find "$sysroot" -type l -lname '/*' | while read -r link; do
        target=$(readlink "$link")
        ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$sysroot$target")" "$link"
    done
    # Links into packages not unpacked (the shared libraries among them) go: the static
    # link cannot pick one up, and nothing dangles in the build folder.
    find "$sysroot" -xtype l -delete
    # The static link takes libgd with zlib and libpng only: the viewer and the tools never
    # reach its font, JPEG, TIFF, WebP, HEIF or AVIF code.
    sed -i 's/^Requires.private:.*/Requires.private: zlib libpng/' "$sysroot/usr/lib/$triplet/pkgconfig/gdlib.pc" || exit 1
    echo "$KARVO_SYSROOT_PACKAGES" >"$sysroot/.packages"
}

# karvo_cross_build ARCH DIR [cmake options...]: the sysroot and a static ARM build in DIR,
# with the native viewer in DIR/native for its frame comparison.
karvo_cross_build() {
    local arch=$1 dir=$2 log jobs
    shift 2
    jobs=$(karvo_jobs CMAKE_BUILD_PARALLEL_LEVEL) || exit
    karvo_cross_sysroot "$arch" "$dir"
    log=$KARVO_LOGS/native.log
    karvo_say "building the native viewer to compare frames with in $dir/native (log: $log)"
    {
        cmake -S "$KARVO_ROOT" -B "$dir/native" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKARVO_TESTS=OFF \
            -DKARVO_BENCH=OFF -DKARVO_SDL=OFF && cmake --build "$dir/native" --target karvo -j"$jobs"
    } >"$log" 2>&1 || karvo_fail "$log" "the native viewer did not build"
    karvo_build "$dir" -DCMAKE_TOOLCHAIN_FILE="$KARVO_ROOT/cmake/$arch.cmake" -DKARVO_SYSROOT="$dir/sysroot" \
        -DKARVO_NATIVE_KARVO="$dir/native/karvo" "$@"
}

# karvo_cross_ready ARCH DIR [cmake options...]: the build folder checked, the cross
# packages installed and the static ARM build made in DIR with warnings as errors.
karvo_cross_ready() {
    karvo_use_build "$2"
    karvo_install_cross_deps "$1"
    karvo_cross_build "$1" "$2" -DKARVO_WERROR=ON "${@:3}"
}

# ARM programs that start each other as on the device (scripts/cross.sh): the tests, the
# launcher and the tour start the ARM viewer and tools under qemu-user too. Two routes:
#   namespace  a private user and mount namespace gets a binfmt_misc of its own with one
#              entry for 32-bit little-endian ARM ELF files, which runs DIR/qemu-ARCH (the
#              build machine's handlers stay as they are); needs user namespaces and Linux
#              6.7 or later;
#   host       the machine's own binfmt_misc handler for ARM ELF files (Debian's
#              qemu-user-static with binfmt-support, installed as root when there is none),
#              with QEMU_CPU giving qemu the architecture's CPU.
# karvo_emulation ARCH DIR picks the first that works (KARVO_EMULATION=namespace or host
# takes that one only), says which and why, and sets KARVO_EMULATION_ROUTE; where neither
# works it says why and what to do, and ends the script with status 3.
karvo_emulation() {
    local arch=$1 dir=$2 want=${KARVO_EMULATION:-auto} why
    case $want in
    auto | namespace | host) ;;
    *)
        karvo_say "KARVO_EMULATION is namespace or host, not '$want'"
        exit 2
        ;;
    esac
    printf '#!/bin/sh\nexec qemu-arm -cpu %s "$@"\n' "$(karvo_qemu_cpu "$arch")" >"$dir/qemu-$arch" &&
        chmod +x "$dir/qemu-$arch" || exit 1
    if [ "$want" != host ]; then
        if why=$(karvo_arm_namespace "$dir/qemu-$arch" true 2>&1); then
            KARVO_EMULATION_ROUTE=namespace
            return 0
        fi
        why=$(echo "$why" | tail -n 1)
        case $why in unshare:*) why="this machine refuses a user namespace ($why)" ;; esac
        if [ "$want" = namespace ]; then
            karvo_say "$why; KARVO_EMULATION=host uses the machine's own qemu-user handlers instead"
            exit 3
        fi
        karvo_say "$why: the ARM programs start through the machine's own qemu-user handlers instead"
    fi
    karvo_host_arm_handler || exit 3
    KARVO_EMULATION_ROUTE=host
}

# karvo_qemu_cpu ARCH: the CPU qemu emulates for an architecture's programs.
karvo_qemu_cpu() {
    if [ "$1" = armel ]; then echo arm926; else echo cortex-a7; fi
}

# karvo_emulated ARCH DIR COMMAND...: runs COMMAND by the route karvo_emulation chose.
karvo_emulated() {
    local arch=$1 dir=$2
    shift 2
    if [ "$KARVO_EMULATION_ROUTE" = host ]; then
        QEMU_CPU=$(karvo_qemu_cpu "$arch") "$@"
    else
        karvo_arm_namespace "$dir/qemu-$arch" "$@"
    fi
}

# karvo_arm_namespace QEMU COMMAND...: COMMAND in the private namespace whose binfmt_misc
# runs ARM programs with QEMU.
karvo_arm_namespace() {
    # shellcheck disable=SC2016 # expanded by the inner shell
    unshare --user --map-root-user --mount -- sh -c '
        mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null || {
            echo "this kernel gives a user namespace no binfmt_misc of its own (Linux 6.7 and later do)" >&2
            exit 1
        }
        printf "%s" ":karvo-arm:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x28\x00:\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:$0:" \
            >/proc/sys/fs/binfmt_misc/register 2>/dev/null || {
            echo "the binfmt_misc of a user namespace refuses an entry for ARM programs here" >&2
            exit 1
        }
        exec "$@"' "$@"
}

KARVO_BINFMT=/proc/sys/fs/binfmt_misc

# karvo_arm_handler: the name and interpreter of the machine's enabled binfmt_misc handler
# for 32-bit little-endian ARM ELF programs, or nothing.
karvo_arm_handler() {
    local entry
    grep -qx enabled "$KARVO_BINFMT/status" 2>/dev/null || return 0
    for entry in "$KARVO_BINFMT"/*; do
        if ! grep -qx enabled "$entry" 2>/dev/null ||
            ! grep -qx 'magic 7f454c4601010100000000000000000002002800' "$entry"; then
            continue
        fi
        echo "$(basename "$entry") ($(sed -n 's/^interpreter //p' "$entry"))"
        return 0
    done
}

# karvo_host_arm_handler: the machine's handler for ARM programs, made as root when it is
# missing (binfmt_misc mounted, qemu-user-static and binfmt-support installed); says which
# it is, or why there is none and what to do.
karvo_host_arm_handler() {
    local handler log=$KARVO_LOGS/binfmt.log
    if [ ! -e "$KARVO_BINFMT/status" ] && [ "$(id -u)" = 0 ]; then
        mount -t binfmt_misc binfmt_misc "$KARVO_BINFMT" 2>/dev/null || true
    fi
    if [ ! -e "$KARVO_BINFMT/status" ]; then
        karvo_say "binfmt_misc is not mounted at $KARVO_BINFMT and cannot be mounted here (a container without" \
            "that right?), so the ARM programs cannot start each other: run scripts/cross.sh on a machine or" \
            "in a container where it can be mounted, or on Linux 6.7 or later with user namespaces allowed"
        return 1
    fi
    handler=$(karvo_arm_handler)
    if [ -z "$handler" ]; then
        if [ "$(id -u)" != 0 ]; then
            karvo_root_advice "this machine has no binfmt_misc handler for ARM programs" " qemu-user-static binfmt-support"
            return 1
        fi
        karvo_say "installing qemu-user-static and binfmt-support: this machine's own handler for ARM programs (log: $log)"
        {
            DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q qemu-user-static binfmt-support ||
                { apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q qemu-user-static binfmt-support; }
            update-binfmts --enable qemu-arm
        } >"$log" 2>&1 || true
        handler=$(karvo_arm_handler)
        if [ -z "$handler" ]; then
            karvo_say "no handler for ARM programs is enabled in $KARVO_BINFMT after installing qemu-user-static and" \
                "binfmt-support (see $log); 'update-binfmts --display qemu-arm' tells why"
            return 1
        fi
    fi
    karvo_say "the ARM programs start through this machine's binfmt_misc handler $handler"
}

# Run on its own rather than sourced, it only answers --help.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    KARVO_USAGE="usage: scripts/deps.sh
Sourced by the other scripts of scripts/: the Debian packages the build needs, the build
and the test run with their logs, the cross builds and the ARM emulation. Run on its own
it does nothing."
    karvo_help "$@"
fi
