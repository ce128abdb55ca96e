// Whether this build works pixels in the compiler's generic vectors, chosen by what the
// target processor has: SSE2 on every x86-64 (AVX2 where a caller is cloned for it), NEON
// on ARM cores built with it. The device's ARMv5TE core (armel) has no SIMD, and the armhf
// build (VFPv3-D16) has no NEON either; there generic vectors become scalar code that
// moves every lane through memory, so those builds take plain loops of one pixel a step.
#pragma once
#include <cstdint>

#if defined(__SSE2__) || defined(__ARM_NEON)
#define KARVO_VECTORS 1
#else
#define KARVO_VECTORS 0
#endif

typedef uint32_t u32x4 __attribute__((vector_size(16)));
typedef uint32_t u32x8 __attribute__((vector_size(32)));
typedef uint16_t u16x8 __attribute__((vector_size(16)));
