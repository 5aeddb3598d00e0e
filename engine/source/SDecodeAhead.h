// Runs a frame decoder on a thread of its own, a few frames ahead of the
// streaming thread, so that FFmpeg's decoding threads are kept fed while the
// streaming thread converts a frame and hands it to the callback.
//
// With an index, decoded frames are also kept in a frame cache (see SFrameCache)
// while the source is not running: a position already decoded is served from it,
// and a position ahead in the same GOP is reached by decoding on. Otherwise the
// decoder goes back to the key frame the position needs and fills the cache with
// the frames on the way. While nothing is asked for, the decoding thread faults in
// the memory the frames of the longest GOP will need (see SFramePool), so that going
// back into a GOP for the first time costs about what decoding it does; then it decodes
// the GOP of the frame before the one shown into the cache, so that a step back across
// a key frame is served from the cache like any other. That starts at once on the first
// frame of a GOP; it keeps only as many of the GOP's last frames as the cache holds, and
// the decoder leaves out the unreferenced pictures before them.
//
// While a scan still reads the index (SIndexFeed), a frame past the part indexed is waited
// for here, on the decoding thread, with the snapshot taken afresh for each frame asked
// for; a seek or the end of the thread calls the wait off.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/source/SFrameCache.h"
#include "engine/source/SFrameDecoder.h"

class SDecodeAhead {
public:
    // cacheBytes: the frame cache's budget.
    SDecodeAhead(std::unique_ptr<SFrameDecoder> decoder, int64_t cacheBytes);
    ~SDecodeAhead();
    SDecodeAhead(const SDecodeAhead&) = delete;
    SDecodeAhead& operator=(const SDecodeAhead&) = delete;

    const SStreamInfo& Info() const { return m_info; }
    // As SFrameDecoder::Seek; frames decoded ahead of it are dropped.
    void Seek(int64_t target, int64_t tolerance);
    // As SFrameDecoder::SeekFrame (with an index only).
    void SeekFrame(int64_t n);
    // As SFrameDecoder::Numbered.
    bool Numbered() const { return m_bNumbered; }
    // Whether frames are numbered by an index (then it is in Feed(), maybe still growing).
    bool Indexed() const { return m_pFeed != nullptr; }
    const std::shared_ptr<SIndexFeed>& Feed() const { return m_pFeed; }
    // As SFrameDecoder::Next: waits for the next frame decoded ahead. After an
    // Interrupt with nothing decoded ahead it returns End at once.
    SFrameDecoder::EResult Next();
    // A seek is on its way: a Next waiting now need not wait for the old position's
    // frame (the caller drops what it returns). Ends with the next Seek or SeekFrame.
    void Interrupt();
    const AVFrame* CurrentFrame() const { return m_pCurrent; }
    int64_t CurrentPts() const { return m_llCurrentPts; }
    int64_t CurrentNumber() const { return m_llCurrentNumber; }
    // A run passes every frame once: nothing is kept for it in the cache.
    void SetRunning(bool running);
    // Waits (at most limit) until the decoding thread has nothing left to do until asked:
    // the frames ahead decoded, the pre-roll done, the memory faulted in. False on time-out.
    bool WaitIdle(std::chrono::milliseconds limit);

private:
    struct SItem {
        SFrameDecoder::EResult eResult;
        AVFrame* pFrame;  // owned; null unless eResult is Frame
        int64_t llPts;
        int64_t llNumber;
    };
    void Main();
    // Decoding thread: the newest snapshot of the index for the work to come.
    void Refresh();
    // Whether a wait for the index is no longer wanted: a seek came or the thread quits.
    bool Abandoned() const;
    void ClearLocked();
    // Frame `want` or, when it does not decode, the next one that does: from the
    // cache, by decoding on, or from the key frame it needs. Decoding thread only.
    // Gives up (an item nobody takes) as soon as a seek makes generation stale.
    SItem ProduceFrame(int64_t want, uint64_t generation);

    // Faulting in memory, a little at a time, once nothing was asked for a while: a
    // user looking at a frame, not a program asking for frames one after another.
    bool PrefaultWanted() const;
    // Decoding the frames before the one shown in its GOP (the previous GOP when it is a
    // key frame) into the cache while the user rests on it. PrerollStep decodes one
    // frame; false when the GOP is in the cache or the pass is over.
    bool PrerollWanted() const;
    bool PrerollAtOnce(int64_t rest) const;
    // How many frames before the one shown the cache holds (0: none).
    int64_t PrerollRoom() const;
    // Whether the decoder's frame is numbered by its own presentation time rather than by
    // a guess from the frame before (which a picture left out would throw off).
    bool NumberedByOwnTime() const;
    // Places the decoder for a pass over the frames missing; false when none is needed.
    bool StartPreroll(int64_t rest);
    bool PrerollStep(int64_t rest);

    // Frames decoded ahead of the one taken. Each holds a decoded picture the decoder's pool
    // cannot reuse meanwhile (3 MB at 1080p); with two, conversion runs at 1080p were as
    // fast as with three, and a step back across a key frame as quick.
    static constexpr size_t kDepth = 2;
    static constexpr std::chrono::milliseconds kQuiet{250};

    std::unique_ptr<SFrameDecoder> m_pDecoder;  // used by the decoding thread only
    const SStreamInfo m_info;
    std::shared_ptr<SIndexFeed> m_pFeed;  // null without index
    // The decoding thread's snapshot of the feed's index (null without index).
    std::shared_ptr<const SFrameIndex> m_pIndex;
    std::atomic<uint64_t> m_nWorkGeneration{0};  // the generation the decoding thread serves
    std::atomic<bool> m_bQuitting{false};
    const bool m_bNumbered;

    // The decoding thread's own.
    SFrameCache m_cache;
    size_t m_nDecoderKey = 0;    // the key frame the decoder last started from
    int64_t m_llDecodedTo = -1;  // its last frame since then; -1: it must seek first
    int64_t m_llExactFrom = 0;   // since then, frames before it may have been left out
    int64_t m_llFrameBytes = 0;  // a decoded frame's size; 0 before the first
    int64_t m_llPassRest = -1;   // the rest a pre-roll pass is under way for; -1: none
    int64_t m_llPassFirst = 0;   // the first frame that pass keeps
    std::atomic<bool> m_bRunning{false};
    int64_t m_llLongestGop = 0;  // in frames
    bool m_bPrefaulted = false;
    std::chrono::steady_clock::time_point m_lastWork;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<SItem> m_queue;
    bool m_bEnded = false;  // the queue ends with the end of the stream
    bool m_bSeekPending = false;
    int64_t m_llTarget = 0;
    int64_t m_llTolerance = 0;
    bool m_bFrameTarget = false;             // m_llTarget is a frame number
    bool m_bFrameMode = false;               // frames go by number from m_llWant on
    int64_t m_llWant = 0;                    // frame mode: the number the queue takes next
    int64_t m_llRest = -1;                   // the frame Next handed out last
    int64_t m_llPrerolled = -1;              // the rest whose GOP has been decoded before it
    std::atomic<uint64_t> m_nGeneration{0};  // changes with every seek (read unlocked too)
    bool m_bQuit = false;
    bool m_bInterrupted = false;
    bool m_bIdle = false;  // the decoding thread waits with nothing to do
    std::thread m_thread;

    // The streaming thread's frame.
    AVFrame* m_pCurrent = nullptr;
    int64_t m_llCurrentPts = 0;
    int64_t m_llCurrentNumber = -1;
};
