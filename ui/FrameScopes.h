// The scopes of one frame, counted from its RGB picture: a histogram of each channel (256
// levels) and a luma waveform (the picture's columns, gathered into at most a given number
// of columns, against the luma level, 0 to 255, BT.601 weights as the picture shows it).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "output/SPicture.h"

struct SFrameScopes {
    std::array<std::array<uint32_t, 256>, 3> histogram{};  // red, green, blue
    int nColumns = 0;                                      // of the waveform
    std::vector<uint32_t> waveform;                        // nColumns x 256: [column * 256 + level]
    int nWidth = 0;                                        // of the picture counted
    int nHeight = 0;
};

// Counts the scopes of a BGR24 picture, the waveform in at most columns columns; empty scopes
// for anything else.
SFrameScopes CountScopes(const SPicture& picture, int columns);
// The luma level of a pixel as the waveform counts it.
int LumaOf(uint8_t r, uint8_t g, uint8_t b);
