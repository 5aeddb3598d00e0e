// One run of an open file: what happens to the frames its source delivers from one build
// to the next. It decides which frames are shown (the display gate), writes a snapshot,
// feeds a conversion's outputs and ends them, and tells the document all of it through
// events posted to the UI thread, tagged with the run's id.
//
// Threads: OnFrame runs on the source's streaming thread, one frame at a time. ShowNext,
// SetPausing, SetPaced, ShowRestFrame, ArmSnapshot and CutShort come from the UI thread,
// End from the thread that saw the stream end; none of them waits for a frame in progress.
// The lock guards the few fields both sides touch (below) and is a leaf: nothing is posted,
// written or called under it. A paced frame waits for its time on the lock's condition,
// which a pause, the end of pacing and the end of the run cut short.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/run/RunEvents.h"
#include "engine/run/SRunOutputs.h"
#include "engine/run/SRunPort.h"

class SDeliveredFrame;
class SFrameSource;

class SRun : public std::enable_shared_from_this<SRun> {
public:
    SRun(SEventTag tag, SRunRecordPtr record, std::shared_ptr<SRunPort> port,
         std::weak_ptr<SFrameSource> source);
    SRun(const SRun&) = delete;
    SRun& operator=(const SRun&) = delete;

    const SEventTag& Tag() const { return m_tag; }
    const SRunRecordPtr& Record() const { return m_pRecord; }

    // The source's callback (streaming thread).
    void OnFrame(const SFrameStamp& stamp, SDeliveredFrame& frame);
    // The display timer's tick: the next frame delivered is shown.
    void ShowNext() { m_bShowNext = true; }
    // A pause is on its way (true), or the source runs or moves on (false): a frame that
    // comes while a pause is on its way is the one the picture rests on, and is shown.
    void SetPausing(bool bPausing);
    // Frames delivered while the source runs are held back until their presentation time
    // comes, as a player shows them (true), or go on as fast as they decode (false). The
    // clock starts again at the next frame.
    void SetPaced(bool bPaced);
    // The pause has come to rest: the last frame delivered is shown, where the display
    // gate passed over it.
    void ShowRestFrame();
    // The next frame delivered (or the one asked for) is written as a still.
    void ArmSnapshot(const SSnapshotRequest& request);
    // Ends a conversion run whose stream ended before its last frame, as that frame would
    // have. Does nothing once the run has ended. Any thread but the UI thread.
    void End(const std::string& failure);
    // Cuts a conversion run short (Stop, another file, the mode switched off or changed):
    // no frame reaches its outputs any more. Returns them for whoever completes them; the
    // last one to let go of them completes them by the rule of a run cut short and posts
    // what was kept. Null when there are none.
    std::shared_ptr<SRunOutputs> CutShort();
    // Tests: called on the streaming thread with every frame's index, after the frame has
    // been posted and before it acts on the run.
    void SetFrameHook(std::function<void(int64_t)> hook) { m_fnHook = std::move(hook); }

private:
    // Posts the frame (with its picture when shown) and keeps it as the resting frame
    // of a preview run when it is not shown.
    void Present(const SFrameStamp& stamp, SDeliveredFrame& frame, bool bShown);
    void TakeSnapshot(const SSnapshotRequest& request, const SFrameStamp& stamp,
                      SDeliveredFrame& frame);
    // The outputs of this conversion run, made at its first frame; null once it has ended.
    std::shared_ptr<SRunOutputs> Outputs();
    void Post(SRunEvent event) { m_pPort->Post(m_tag, std::move(event)); }
    // Paced: waits until the frame's presentation time on the run's clock, or until the
    // pacing is called off.
    void WaitForFrameTime(const SFrameStamp& stamp);

    const SEventTag m_tag;
    const SRunRecordPtr m_pRecord;
    const std::shared_ptr<SRunPort> m_pPort;
    const std::weak_ptr<SFrameSource> m_pSource;
    const bool m_bShowsPictures;
    std::function<void(int64_t)> m_fnHook;  // set before the first frame

    int64_t m_llSerial = 0;                               // streaming thread only
    std::chrono::steady_clock::time_point m_tReported{};  // streaming thread only
    // Frames handed to the outputs (streaming thread; End reads it once the stream has
    // ended); it names the stills of a whole run.
    std::atomic<int32_t> m_nProcessed{0};

    std::atomic<bool> m_bShowNext{true};  // a build shows its first frame at once

    std::mutex m_mutex;                  // a leaf: guards what follows
    std::condition_variable m_paceWake;  // a paced frame's wait ends early
    bool m_bPaced = false;
    bool m_bClockSet = false;                        // the clock below has a frame to go by
    std::chrono::steady_clock::time_point m_tClock;  // when the frame at m_dClockTime is due
    double m_dClockTime = 0;                         // seconds, the frames' own times
    double m_dLastTime = 0;                          // the last paced frame's time
    bool m_bPausing = false;
    bool m_bEnded = false;  // no frame reaches the outputs any more
    bool m_bSnapshot = false;
    SSnapshotRequest m_snapshot;
    std::shared_ptr<SRunOutputs> m_pOutputs;
    // The last frame of a preview run that the display gate passed over (the picture a
    // pause rests on), with its serial and stamp; empty once a later frame was shown.
    std::vector<uint8_t> m_rest;
    SPictureFormat m_restFormat;  // of m_rest
    int64_t m_llRestSerial = -1;
    SFrameStamp m_restStamp;
    SFrameFacts m_restFacts;
};
