// The arithmetic of an average run, kept apart so that it vectorises.
#pragma once

#include <cstddef>
#include <cstdint>

// sum[i] = (float)(bytes[i] / 255.0 + sum[i]), the addition in double precision.
void AccumulateFrame(float* sum, const uint8_t* bytes, size_t count);
// The elements [begin, end) of sum, with frames[0], frames[1], ... added in turn by the rule
// of AccumulateFrame: the same bits as adding the frames one after another, while each part
// of the sum is loaded and stored once for the whole batch instead of once per frame.
void AccumulateFrames(float* sum, const uint8_t* const* frames, size_t frameCount, size_t begin,
                      size_t end);
// sum[i] = sum[i] / frames, in single precision.
void DivideFrames(float* sum, size_t count, int32_t frames);
