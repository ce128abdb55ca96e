# armel: ARMv5TE, soft float, EABI5 (the small navigation devices). Run under qemu-user as
# an ARM926EJ-S, the core such devices carry.
set(KARVO_TRIPLET arm-linux-gnueabi)
set(KARVO_ARCH_FLAGS "-march=armv5te -mfloat-abi=soft -marm")
set(KARVO_QEMU_CPU arm926)
include(${CMAKE_CURRENT_LIST_DIR}/arm-debian.cmake)
