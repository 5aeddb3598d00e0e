// What the user types to go to a frame: a frame index as the stills are named and the status
// line's "#" shows it (from 0), or a time ("12.5s", "1:02.5", "00:01:02.5").
#pragma once

#include <cstdint>
#include <string>

struct SFrameTarget {
    enum class EKind {
        Frame,        // m_llFrame is the frame to show
        NotATarget,   // the text names neither a frame nor a time
        BeforeFirst,  // a negative index or time
        PastLast,     // an index or a time past the last frame
    };
    EKind m_eKind = EKind::NotATarget;
    int64_t m_llFrame = -1;
};

// The frame the text names in a video of frameCount frames. frameTime: one frame's display
// time in 100 ns units.
SFrameTarget ParseFrameTarget(const std::string& text, int64_t frameTime, int64_t frameCount);

// What is wrong with text (not a Frame) and what the user may type, for a video of frameCount
// frames of frameTime each.
std::string FrameTargetProblem(const std::string& text, const SFrameTarget& target,
                               int64_t frameTime, int64_t frameCount);

// A time in seconds as minutes:seconds.milliseconds ("1:02.500").
std::string FormatSeconds(double seconds);
