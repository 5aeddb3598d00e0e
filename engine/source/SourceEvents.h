// What a frame source hands its owner: each frame, through one callback on the
// streaming thread, and notices of how a wait on the stream ended.
#pragma once

#include <cstdint>
#include <functional>

extern "C" {
#include <libavutil/rational.h>
}

class SDeliveredFrame;

// Where a delivered frame stands in the stream.
struct SFrameStamp {
    // The frame's number, as the index numbers it (or as it was counted while decoding);
    // where the stream has no frame index, its time at the stream's average rate, rounded
    // to the nearest frame.
    int64_t m_llIndex = 0;
    // The picture's presentation time in the stream's time base (AV_NOPTS_VALUE: none), and
    // that time base.
    int64_t m_llPts = 0;
    AVRational m_timeBase{0, 1};
    // The time shown beside the frame, in seconds from the start of the stream: its place at
    // the average rate where frames are numbered, else its presentation time.
    double m_dSeconds = 0;
    // Delivered while the source runs (false: a preroll or a seek of a paused source).
    bool m_bRunning = false;
};

// The frame is valid only during the call.
using SFrameCallback = std::function<void(const SFrameStamp& stamp, SDeliveredFrame& frame)>;

// How a watch on the stream ended.
enum class ESourceEnd {
    Held,       // the source was paused, stopped or closed (or was not running)
    Completed,  // the last frame has been delivered
    Failed,     // a read or decode failure the stream cannot get past ended it
};

// Called once, on whichever thread saw the end (the streaming thread, or the thread that
// paused, stopped or closed the source). It must not block or call back into the source.
using SSourceNotice = std::function<void(ESourceEnd end)>;
