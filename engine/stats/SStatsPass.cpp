/*
 * Hands the caller a row of statistics for each selected frame of a video. Rows kept by an earlier
 * pass are tried first, and only without them is the video decoded. The source's callback then
 * measures, keeps and hands on each frame, while the calling thread waits on a mutex-guarded state
 * for the end, a failure or a cancel. The closing order matters: handing on stops, a running
 * callback is waited for, the source is closed, and only then are the rows committed.
 */
#include "engine/stats/SStatsPass.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>

#include "engine/source/SDeliveredFrame.h"
#include "engine/source/SFrameConverter.h"
#include "engine/stats/KeptStats.h"
#include "engine/stats/MeasureFrame.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

// What the measuring thread shares with the waiting caller.
struct SPassState {
    // Not held while a frame is measured; bInCallback stands for that stretch instead.
    std::mutex mutex;
    std::condition_variable changed;
    bool bEnded = false;       // guarded
    bool bStop = false;        // guarded: no row is handed on any more
    bool bInCallback = false;  // guarded: a frame is being measured now
    EStatsEnd eEnd = EStatsEnd::Done;
    int64_t llRows = 0;        // guarded
    int64_t llLastFrame = -1;  // guarded: the last frame measured

    void End(EStatsEnd end) {
        std::lock_guard lock(mutex);
        // The first end stands: a source that reports its end after a cancel changes nothing.
        if (!bEnded) {
            bEnded = true;
            eEnd = end;
        }
        changed.notify_all();
    }
};

bool Cancelled(const SCancelFlag& cancel) {
    // A null flag means the pass cannot be cancelled.
    return cancel && cancel->load();
}

// Why frames from to to of a video of count frames cannot be selected; empty when they can.
std::string RangeProblem(const std::string& path, const SStatsRequest& request, int64_t count) {
    if (count <= 0) {
        return path + " has no frame numbers to select from; measure it whole";
    }
    // With 100 frames, 99 is the highest number accepted. A negative end means up to the last
    // frame and passes.
    if (request.m_llFrom >= count || request.m_llTo >= count) {
        return "frames " + std::to_string(request.m_llFrom) + " to " +
               (request.m_llTo < 0 ? std::string("the last") : std::to_string(request.m_llTo)) +
               " are outside " + path + ", which has " + std::to_string(count) + " frames";
    }
    return {};
}

bool Selected(const SStatsRequest& request, int64_t n) {
    // A step of 0 or less counts as 1. From 10 to 20 with a step of 5 selects 10, 15 and 20.
    const int64_t every = std::max<int64_t>(request.m_llEvery, 1);
    return n >= request.m_llFrom && (request.m_llTo < 0 || n <= request.m_llTo) &&
           (n - request.m_llFrom) % every == 0;
}

// Hands on the selected rows of what was kept.
SStatsOutcome FromKept(const std::string& path, const SStatsRequest& request, bool ranged,
                       int64_t count, const SStatsStream& stream,
                       const std::vector<SFrameStats>& rows, const SStatsRowFn& row) {
    SStatsOutcome outcome;
    if (count <= 0) {
        // The rows rise in number, so the last one gives the count: a last row of 249 means 250
        // frames.
        count = rows.back().m_llFrame + 1;
    }
    if (ranged) {
        outcome.m_strMessage = RangeProblem(path, request, count);
        if (!outcome.m_strMessage.empty()) {
            outcome.m_eEnd = EStatsEnd::Failed;
            return outcome;
        }
    }
    SStatsStream all = stream;
    all.m_llFrames = count;
    for (const SFrameStats& kept : rows) {
        if (!Selected(request, kept.m_llFrame)) {
            continue;
        }
        // The cancel is checked before the row is handed on, and a caller that returns false ends
        // the pass the same way; the refused row is not counted.
        if (Cancelled(request.m_pCancel) || !row(all, kept)) {
            outcome.m_eEnd = EStatsEnd::Cancelled;
            return outcome;
        }
        ++outcome.m_llRows;
    }
    return outcome;
}

}  // namespace

// row runs on the calling thread for kept rows, but within the source's frame callback when the
// video is decoded.
SStatsOutcome RunStatsPass(const std::string& path, const SStatsRequest& request,
                           const SStatsRowFn& row) {
    SStatsOutcome outcome;
    // A step alone is no range: such a pass still measures and keeps every frame and only hands on
    // fewer.
    const bool ranged = request.m_llFrom > 0 || request.m_llTo >= 0;
    auto failed = [&](const SSourceResult& result) {
        // An opening broken off by a cancel also comes back as a failure, so the flag decides
        // which of the two is reported.
        outcome.m_eEnd = Cancelled(request.m_pCancel) ? EStatsEnd::Cancelled : EStatsEnd::Failed;
        outcome.m_strMessage = result.m_strMessage;
        return outcome;
    };
    // A pipe or a device would hold the opening in the kernel until someone writes to it:
    // refused before anything opens it.
    std::error_code error;
    const std::filesystem::file_status kind = std::filesystem::status(path, error);
    // A path whose status cannot be read is let through here, and the opening below reports the
    // problem.
    if (!error && (std::filesystem::is_fifo(kind) || std::filesystem::is_socket(kind) ||
                   std::filesystem::is_character_file(kind))) {
        outcome.m_eEnd = EStatsEnd::Failed;
        outcome.m_strMessage =
            path + " is a pipe or a device, not a video file that can be measured";
        return outcome;
    }
    // What was measured before, as long as the video is as it was then: read without
    // opening a decoder.
    SSourceResult opened;
    int64_t indexed = 0;
    const int video =
        SFrameSource::StreamToDeliver(path, &opened, request.m_pCancel, &indexed, request.m_bKeep);
    if (video < 0) {
        return failed(opened);
    }
    // Made before any frame is measured, so that a change to the video during the pass can be
    // noticed.
    auto kept = std::make_shared<SKeptStats>(path, video, request.m_bKeep);
    {
        SStatsStream read;
        std::vector<SFrameStats> rows;
        if (kept->Load(indexed, &read, &rows)) {
            return FromKept(path, request, ranged, indexed, read, rows, row);
        }
    }
    SOpenOptions options;
    // A whole pass starts at the first frame and needs no numbers in advance, so it does not wait
    // for an index; the count below may then be 0.
    options.m_eIndexing = EIndexing::None;
    options.m_bKeepIndex = request.m_bKeep;
    options.m_pCancel = request.m_pCancel;
    std::shared_ptr<SFrameSource> source = SFrameSource::Open(path, &opened, options);
    if (!source) {
        return failed(opened);
    }
    if (ranged && !source->Index()) {
        // A range is found by frame number, which only the index gives before decoding.
        source->Close();
        options.m_eIndexing = EIndexing::Wait;
        source = SFrameSource::Open(path, &opened, options);
        if (!source) {
            return failed(opened);
        }
    }
    const int64_t count = source->Index() ? source->FrameCount() : 0;
    if (ranged) {
        outcome.m_strMessage = RangeProblem(path, request, count);
        if (!outcome.m_strMessage.empty()) {
            source->Close();
            outcome.m_eEnd = EStatsEnd::Failed;
            return outcome;
        }
    }
    // A pass over the whole video measures every frame in full and keeps the rows.
    const bool keep = !ranged;
    if (!keep) {
        // Dropped before the callback copies it, which turns off both the keeping there and the
        // commit at the end.
        kept.reset();
    }
    // Without an end frame the limit is out of reach, and the pass ends when the source reports
    // its own end.
    const int64_t last = request.m_llTo >= 0 ? request.m_llTo : std::numeric_limits<int64_t>::max();
    // The frame before the first selected one gives its difference.
    const int64_t first = request.m_llFrom > 0 ? request.m_llFrom - 1 : 0;

    auto state = std::make_shared<SPassState>();
    auto meter = std::make_shared<SLumaMeter>();
    auto colour = std::make_shared<SColourMeter>();
    SStatsStream stream;
    stream.m_llFrames = count;
    // The shared objects live as long as the callback does, but row is held by reference, which is
    // why this function may not return while a callback runs. stream is the callback's own copy
    // and keeps its values from frame to frame.
    source->SetFrameCallback([state, meter, colour, kept, stream, request, last, first, &row](
                                 const SFrameStamp& stamp, SDeliveredFrame& frame) mutable {
        {
            std::lock_guard lock(state->mutex);
            // Checked and marked under one lock: either the waiting thread sees this frame in
            // progress, or the frame sees the stop.
            if (state->bStop || state->bEnded) {
                return;
            }
            state->bInCallback = true;
        }
        const int64_t n = stamp.m_llIndex;
        bool handed = true;
        bool selected = false;
        // A selection from 100 begins measuring at 99, which is not handed on. Earlier frames that
        // still arrive are passed over.
        if (n >= first) {
            SFrameStats stats;
            stats.m_llFrame = n;
            stats.m_llPts = stamp.m_llPts;
            if (const AVFrame* decoded = frame.Stored()) {
                stats.m_nBytes = decoded->pkt_size >= 0 ? decoded->pkt_size : -1;
                stats.m_cType = av_get_picture_type_char(decoded->pict_type);
                stats.m_bKey = decoded->key_frame != 0;
                // Measured even for frames not selected, since the difference is to the frame just
                // before: with a step of 10, frame 20 is compared with 19, not with 10.
                meter->Measure(decoded, &stats);
            }
            selected = Selected(request, n);
            // The colour means depend on no other frame, so they are skipped where nobody would
            // receive them.
            if (selected || kept) {
                // Summed band by band from the decoded picture where there is one.
                const SFrameConverter* converter = frame.Converter();
                if (frame.Stored() == nullptr || converter == nullptr ||
                    !colour->Measure(frame.Stored(), converter->ScaleWidth(),
                                     converter->ScaleHeight(), &stats)) {
                    MeasureColour(frame.Converted(), &stats);
                }
                stream.m_timeBase = stamp.m_timeBase;
                stream.m_nLumaBits = meter->Bits();
            }
            if (kept) {
                kept->Add(stream, stats);
            }
            if (selected) {
                // Called without the lock, so a slow caller does not keep the waiting thread from
                // noticing a cancel.
                handed = row(stream, stats);
            }
        }
        std::lock_guard lock(state->mutex);
        state->bInCallback = false;
        state->llLastFrame = n;
        state->llRows += selected && handed ? 1 : 0;
        if (!handed) {
            state->bStop = true;
            state->bEnded = true;
            state->eEnd = EStatsEnd::Cancelled;
        } else if (n >= last) {
            state->bEnded = true;
            state->eEnd = EStatsEnd::Done;
        }
        state->changed.notify_all();
    });
    // The callback is set and the position chosen before the source runs.
    if (first > 0) {
        source->SeekFrame(first);
    }
    source->Run();
    source->Watch([state](ESourceEnd end) {
        state->End(end == ESourceEnd::Failed ? EStatsEnd::Failed : EStatsEnd::Done);
    });

    std::unique_lock lock(state->mutex);
    while (!state->bEnded) {
        if (Cancelled(request.m_pCancel)) {
            state->bEnded = true;
            state->eEnd = EStatsEnd::Cancelled;
            break;
        }
        // Setting the cancel flag wakes nobody, so the wait ends every 100 ms to look at it.
        state->changed.wait_for(lock, std::chrono::milliseconds(100));
    }
    // No row is handed on once this returns: a frame being measured now is waited for.
    state->bStop = true;
    // Waiting releases the mutex, which the callback needs to clear its mark.
    state->changed.wait(lock, [&] { return !state->bInCallback; });
    outcome.m_eEnd = state->eEnd;
    outcome.m_llRows = state->llRows;
    const int64_t lastFrame = state->llLastFrame;
    // Released before closing, so that a callback or watcher still running can take it and finish.
    lock.unlock();
    source->Close();
    if (outcome.m_eEnd == EStatsEnd::Failed) {
        outcome.m_strMessage = lastFrame < 0 ? "No frame of " + path + " could be decoded"
                                             : path + " could not be read or decoded past frame " +
                                                   std::to_string(lastFrame);
    } else if (outcome.m_eEnd == EStatsEnd::Done && lastFrame < 0) {
        // A source that ended normally but gave no frame is reported as a failure, not as an empty
        // success.
        outcome.m_eEnd = EStatsEnd::Failed;
        outcome.m_strMessage = "No frame of " + path + " could be decoded";
    } else if (outcome.m_eEnd == EStatsEnd::Done && kept) {
        // Reached only when a whole pass ran to its end; a cancelled or failed one never commits
        // its rows. The result does not affect the outcome, as the caller already has the rows.
        kept->Commit();
    }
    return outcome;
}
