// The arithmetic of an average run, kept apart so that it vectorises.
#pragma once

#include <cstddef>
#include <cstdint>

// sum[i] = (float)(bytes[i] / 255.0 + sum[i]), the addition in double precision.
void AccumulateFrame(float* sum, const uint8_t* bytes, size_t count);
// sum[i] = sum[i] / frames, in single precision.
void DivideFrames(float* sum, size_t count, int32_t frames);
