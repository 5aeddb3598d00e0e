// One pass over a video that measures its frames (engine/stats/FrameStats.h): the frames
// decode once, in order, through a frame source of their own; each frame's luma is read as
// the decoder stored it, its colour from the picture the source converts it to, and each
// selected frame's row is handed on as soon as it is measured, so that nothing grows with
// the video's length. Rows of a selection that starts after frame 0 take their difference
// from the frame before it, which is decoded for that: a frame's row is the same whatever
// the selection.
//
// A pass over the whole video numbers its frames as it decodes them where only a scan could
// give the index (as whole-file conversion runs do), measures every frame in full and keeps
// the rows (KeptStats); a pass that finds rows kept for the video as it is reads them
// instead of decoding. A range needs the index first.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/source/SFrameSource.h"
#include "engine/stats/FrameStats.h"

struct SStatsRequest {
    // Frames m_llFrom, m_llFrom + m_llEvery, ... up to m_llTo (-1: the last).
    int64_t m_llFrom = 0;
    int64_t m_llTo = -1;
    int64_t m_llEvery = 1;
    // Once set, the pass ends as soon as it can (null: it cannot be called off).
    SCancelFlag m_pCancel;
    // The index and the rows of an earlier pass are read, and a whole pass's rows kept
    // (SOpenOptions::m_bKeepIndex); false: neither.
    bool m_bKeep = true;
};

enum class EStatsEnd {
    Done,       // every frame selected was measured (or the video ended before the last)
    Failed,     // the file could not be opened, the range lies outside, or the stream broke
    Cancelled,  // the cancel flag was set, or the row callback asked to stop
};

struct SStatsOutcome {
    EStatsEnd m_eEnd = EStatsEnd::Done;
    std::string m_strMessage;  // why it failed, naming the file
    int64_t m_llRows = 0;      // rows handed on
};

// Takes each row: on the thread that measures (not the caller's). False stops the pass.
using SStatsRowFn = std::function<bool(const SStatsStream& stream, const SFrameStats& row)>;

// Runs the pass and returns when it has ended; the caller's thread only waits.
SStatsOutcome RunStatsPass(const std::string& path, const SStatsRequest& request,
                           const SStatsRowFn& row);
