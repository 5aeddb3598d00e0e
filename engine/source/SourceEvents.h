// What a frame source hands its owner: each frame, through one callback on the
// streaming thread, and notices of how a wait on the stream ended.
#pragma once

#include <functional>

class SDeliveredFrame;

// sampleTime: seconds from the start of the stream. The frame is valid only during the call.
using SFrameCallback = std::function<void(double sampleTime, SDeliveredFrame& frame)>;

// How a watch on the stream ended.
enum class ESourceEnd {
    Held,       // the source was paused, stopped or closed (or was not running)
    Completed,  // the last frame has been delivered
    Failed,     // a read or decode failure the stream cannot get past ended it
};

// Called once, on whichever thread saw the end (the streaming thread, or the thread that
// paused, stopped or closed the source). It must not block or call back into the source.
using SSourceNotice = std::function<void(ESourceEnd end)>;
