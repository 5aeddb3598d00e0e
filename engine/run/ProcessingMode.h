// The processing modes of the analysis: what a run does with the frames it delivers.
#pragma once

#include <cstdint>

enum EProcessingMode : int32_t {
    ModeNone = 0,      // preview only
    ModeSnapshot = 1,  // the next frame becomes a still
    ModeSequence = 2,  // every frame becomes a numbered still
    ModeAvi = 3,       // every frame goes into a new AVI file
    ModeAverage = 4,   // every frame is summed; the mean is written at the end
};

// The three modes that convert the whole selection, frame by frame, in order: a sequence,
// an AVI file, an average.
constexpr bool IsConversionMode(int32_t mode) {
    return mode == ModeSequence || mode == ModeAvi || mode == ModeAverage;
}
