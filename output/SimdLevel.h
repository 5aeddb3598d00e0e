// The widest vector instructions the program's own loops and FFmpeg's may use: the
// processor's best, or a narrower level named by the environment variable MOLVANE_SIMD
// (plain, sse2, ssse3, avx2 or avx512), so that every path can be taken, measured and
// tested on one machine.
#pragma once

enum class ESimdLevel { Plain = 0, Sse2 = 1, Ssse3 = 2, Avx2 = 3, Avx512 = 4 };

// What the processor has (AVX2 with FMA; AVX-512 F, DQ and BW).
ESimdLevel ProcessorSimdLevel();
// True when the processor runs the instructions of level (Plain always).
bool SimdLevelAvailable(ESimdLevel level);
// "plain", "sse2", "ssse3", "avx2", "avx512".
const char* SimdLevelName(ESimdLevel level);
// The processor's level, lowered to MOLVANE_SIMD's when that names a narrower one. Read at
// each call: cheap next to the rows of pixels it chooses a path for.
ESimdLevel SimdLevel();
// Lets FFmpeg's own vector code (the scaler's, chosen when a scaler is made) go no wider
// than SimdLevel(). Without MOLVANE_SIMD it leaves FFmpeg to its own choice.
void LimitFfmpegSimd();
