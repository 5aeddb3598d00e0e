// The streaming side of a frame source: its state (stopped, paused, running), the
// streaming thread that decodes and hands every frame to the source's callback
// (converted when the callback asks for its bytes), seeking, and the notices of
// completion.
//
// The lock is never held across a decode, a callback or a notice, so Run, Pause,
// Stop, Seek and Shutdown never wait for the streaming thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "engine/source/SFrameConverter.h"
#include "engine/source/SDecodeAhead.h"
#include "engine/source/SourceEvents.h"

class SStreamEngine : public std::enable_shared_from_this<SStreamEngine> {
public:
    // frameTime (100 ns): the stream's average frame time. With numbered frames (an index,
    // or counted) frame n is shown at n * frameTime, whatever its timestamp; otherwise its
    // number is its presentation time at that rate, rounded to the nearest frame.
    // cacheBytes: the budget of the decoded frames kept for stepping back.
    SStreamEngine(std::unique_ptr<SFrameDecoder> decoder, int width, int height, int64_t frameTime,
                  int64_t cacheBytes);
    ~SStreamEngine();

    void Run();
    void Pause();
    void Stop();
    // Goes to the frame nearest to target (100 ns on the stream's clock, see
    // SFrameDecoder::Seek); tolerance is half a frame. Paused: that frame is
    // delivered, then delivery holds.
    void Seek(int64_t target, int64_t tolerance);
    // With an index: goes to frame n (frames before 0 go to 0). A frame past the last
    // delivers nothing and completes the stream at once, in any state: false then.
    bool SeekFrame(int64_t n);
    // Stopped, at the start of the stream, as a new engine is: the next Run or Pause
    // starts from the first frame.
    void Rewind();
    // The callback every frame from now on goes to (a frame already in the old one
    // finishes there); null: frames are dropped.
    void SetCallback(std::shared_ptr<const SFrameCallback> callback);
    // notice is called once: when the stream ends (Completed, Failed) or the engine is
    // paused, stopped or shut down while running (Held); paused with a preroll or seek on
    // its way, once its frame is delivered (Held) or the stream ends instead; at once
    // otherwise (a paused engine whose preroll or seek met the end has ended).
    void Watch(SSourceNotice notice);

    // Ends delivery for good and hands back the streaming thread (maybe not
    // joinable) for someone else to join: it may be the calling thread.
    std::thread Shutdown();

private:
    enum class EState { Stopped, Paused, Running };

    void StartThreadLocked();
    void ThreadMain();
    // Decodes the next frame that can be converted, dropping the frames numbered below
    // skipTo; *number is the frame's number (-1 when frames are not numbered). It is converted into
    // m_frame only when the callback asks for its rows.
    SFrameDecoder::EResult Produce(int64_t skipTo, int64_t* number);
    // The stamp of a frame of this presentation time and number (-1: not numbered).
    SFrameStamp StampFor(const SStreamInfo& info, int64_t pts, int64_t number) const;

    // Owned by the streaming thread (or by whoever holds the lock before it starts).
    SDecodeAhead m_decoder;
    SFrameConverter m_converter;
    std::vector<uint8_t> m_frame;         // the frame's converted rows, when asked for
    const AVFrame* m_pPicture = nullptr;  // the decoded picture of the frame to deliver
    SFrameStamp m_stamp;                  // where that frame stands
    const int64_t m_llFrameTime;

    // Everything below is guarded by m_mutex. Only the decode-ahead's own lock is taken
    // under it (SDecodeAhead::Interrupt), which never takes this one.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_thread;
    EState m_eState = EState::Stopped;
    bool m_bShutdown = false;
    bool m_bSeekPending = false;
    int64_t m_llTarget = 0;  // the last position set (100 ns), where a Stop goes back to
    int64_t m_llTolerance = 0;
    bool m_bFrameTarget = false;  // m_llTarget is a frame number
    // A frame ahead in the key frame's GOP is reached by decoding on, without a seek:
    // frames numbered below m_llSkipTo are dropped (-1: none).
    int64_t m_llSkipTo = -1;
    int64_t m_llDecoderAt = -1;           // number of the last frame taken from the decoder
    uint64_t m_nPositions = 0;            // counts positions set, to tell a frame made before one
    bool m_bPreroll = false;              // Paused: one frame still to deliver
    bool m_bDeliveringPreroll = false;    // that frame is in the callback now
    bool m_bDeliveredSinceStart = false;  // since the last start or seek
    bool m_bHaveFrame = false;            // m_frame holds a frame not yet delivered
    bool m_bEnded = false;
    ESourceEnd m_eEnd = ESourceEnd::Completed;
    uint64_t m_nCompletions = 0;
    uint64_t m_nHolds = 0;  // pauses and stops, for the watches
    std::shared_ptr<const SFrameCallback> m_pCallback;
    struct SWatch {
        SSourceNotice m_fnNotice;
        uint64_t m_nCompletions;
        uint64_t m_nHolds;
    };
    std::vector<SWatch> m_watches;

    // The watches whose wait has ended, with how; called by FireNotices without the lock.
    using SDue = std::vector<std::pair<SSourceNotice, ESourceEnd>>;
    SDue TakeDueLocked();
    static void FireNotices(SDue due);
};
