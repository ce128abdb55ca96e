# armhf: ARMv7-A, VFPv3-D16 hard float, Thumb-2 (Debian's armhf baseline). Run under
# qemu-user as a Cortex-A7.
set(KARVO_TRIPLET arm-linux-gnueabihf)
set(KARVO_ARCH_FLAGS "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard")
set(KARVO_QEMU_CPU cortex-a7)
include(${CMAKE_CURRENT_LIST_DIR}/arm-debian.cmake)
