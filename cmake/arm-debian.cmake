# Shared part of the ARM toolchain files: Debian's cross compilers for KARVO_TRIPLET, the
# libraries from a sysroot unpacked from Debian's packages for that architecture
# (KARVO_SYSROOT, made by scripts/cross.sh), fully static programs, and qemu-user to run
# tests and test discovery on the build machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

if(NOT KARVO_SYSROOT AND DEFINED ENV{KARVO_SYSROOT})
  set(KARVO_SYSROOT "$ENV{KARVO_SYSROOT}")
endif()
if(NOT KARVO_SYSROOT OR NOT EXISTS "${KARVO_SYSROOT}/usr/include/gd.h")
  message(FATAL_ERROR "karvo: no ${KARVO_TRIPLET} sysroot at '${KARVO_SYSROOT}': "
    "give -DKARVO_SYSROOT=DIR (scripts/cross.sh makes one)")
endif()
set(KARVO_SYSROOT "${KARVO_SYSROOT}" CACHE PATH "Libraries and headers for ${KARVO_TRIPLET}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KARVO_SYSROOT KARVO_TRIPLET KARVO_ARCH_FLAGS KARVO_QEMU_CPU)

set(CMAKE_C_COMPILER ${KARVO_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KARVO_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${KARVO_TRIPLET})
# The compiler's own C and C++ libraries stay first; the sysroot adds libgd, libpng,
# libdeflate, zlib and GoogleTest only.
set(CMAKE_C_FLAGS_INIT "${KARVO_ARCH_FLAGS} -idirafter ${KARVO_SYSROOT}/usr/include")
set(CMAKE_CXX_FLAGS_INIT "${KARVO_ARCH_FLAGS} -idirafter ${KARVO_SYSROOT}/usr/include")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-L${KARVO_SYSROOT}/usr/lib/${KARVO_TRIPLET}")

set(CMAKE_FIND_ROOT_PATH ${KARVO_SYSROOT} /usr/${KARVO_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${KARVO_SYSROOT}/usr/lib/${KARVO_TRIPLET}/pkgconfig:${KARVO_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${KARVO_SYSROOT}")
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu ${KARVO_QEMU_CPU})

# Device builds: static programs (no C library needed on the card), no benchmarks and no
# window; tests on, run under the emulator.
set(KARVO_STATIC ON CACHE BOOL "Link every program fully static (the device builds)")
set(KARVO_BENCH OFF CACHE BOOL "Build the benchmarks (needs Google Benchmark)")
set(KARVO_SDL OFF CACHE STRING "The desktop window backend: AUTO (where SDL2 is found), ON or OFF")
