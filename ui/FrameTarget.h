// What the user types to go to a frame: a frame number as the status line counts
// (from 1), or a time ("12.5s", "1:02.5", "00:01:02.5").
#pragma once

#include <cstdint>
#include <string>

// The frame index (from 0) the text names, clamped to the stream; -1 when the text names
// no frame. frameTime: one frame's display time in 100 ns units.
int64_t ParseFrameTarget(const std::string& text, int64_t frameTime, int64_t frameCount);
