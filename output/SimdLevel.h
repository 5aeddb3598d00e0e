// The widest vector instructions the program's own code and FFmpeg's may use: the
// processor's best, or a narrower level named by the environment variable MOLVANE_SIMD
// (plain, avx2 or avx512), so that every path can be taken, measured and tested on one
// machine. Read at each call: cheap next to the rows of pixels it chooses a path for.
#pragma once

enum class ESimdLevel { Plain = 0, Avx2 = 1, Avx512 = 2 };

// What the processor has (AVX2 with FMA; AVX-512 F, DQ and BW).
ESimdLevel ProcessorSimdLevel();
// The processor's level, lowered to MOLVANE_SIMD's when that names a narrower one.
ESimdLevel SimdLevel();
// Lets FFmpeg's own vector code (the scaler's, chosen when a scaler is made) go no wider
// than SimdLevel(). Without MOLVANE_SIMD it leaves FFmpeg to its own choice.
void LimitFfmpegSimd();
