// An AVFrame owned by a unique_ptr: freed with av_frame_free however the test ends.
#pragma once

#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

struct SFrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using UFrame = std::unique_ptr<AVFrame, SFrameDeleter>;
