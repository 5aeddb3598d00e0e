// The arithmetic of an average run: exact integer sums of the frames' bytes, and the mean
// formed from them once at the end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "output/SimdLevel.h"

// Frames whose bytes a 32-bit sum holds for certain: 16,843,009 × 255 = 2^32 - 1.
constexpr int64_t kFramesPerSum32 = 0xFFFFFFFF / 255;

// sums[i] += frames[0][i] + frames[1][i] + ... for i in [begin, end), exactly, with the
// vector instructions of level (or the best one below it that the processor has). The
// caller keeps every sum below 2^32: at most kFramesPerSum32 frames between folds.
void AddFrames(uint32_t* sums, const uint8_t* const* frames, size_t frameCount, size_t begin,
               size_t end, ESimdLevel level = SimdLevel());
// wide[i] += sums[i], sums[i] = 0 for i in [begin, end): makes room for more frames.
void FoldSums(uint64_t* wide, uint32_t* sums, size_t begin, size_t end);
// means[i] = (sums[i] + wide[i]) / (255.0 * frames), divided in double precision and
// stored as float: each byte's mean over the frames, on the scale 0 to 1. wide may be null
// (no fold happened).
void FormMeans(float* means, const uint32_t* sums, const uint64_t* wide, size_t count,
               int64_t frames);
