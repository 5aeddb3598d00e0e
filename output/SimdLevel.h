// Which vector instructions the hot loops may use: the best the processor has, or a lower
// ceiling named by the environment variable MOLVANE_SIMD (plain, sse2, ssse3, avx2), so that the
// plain loops and every vector path can be run on one machine and compared.
#pragma once

enum class ESimdLevel { Plain, Sse2, Ssse3, Avx2 };

// The level the loops use: what the processor has, lowered to MOLVANE_SIMD when that is
// set. Read once per process; an unknown name leaves the processor's level.
ESimdLevel SimdLevel();
// True when the processor runs the instructions of level (Plain always).
bool SimdLevelAvailable(ESimdLevel level);
// "plain", "sse2", "ssse3", "avx2".
const char* SimdLevelName(ESimdLevel level);
