// The decoder's frame buffers: reused, carved from slabs, and faulted in ahead of
// need while the decoder is idle.
//
// Frames the cache keeps hold their buffers, so going back into a long GOP makes
// the decoder take hundreds of new ones. Memory touched for the first time faults
// page by page (a 1080p frame is about 760 faults), which made filling a GOP cost a
// fifth more than decoding it. Here buffers come from slabs that Prefault fills in
// beforehand, are not zeroed (the decoder writes every pixel it shows), and go back
// to the pool when released, so a frame's memory is faulted in once, and not while
// a position is being waited for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
}

class SFramePool {
public:
    SFramePool() = default;
    ~SFramePool();
    SFramePool(const SFramePool&) = delete;
    SFramePool& operator=(const SFramePool&) = delete;

    // Makes `codec` (before avcodec_open2) take its video frames from this pool,
    // which must live until the codec is freed. Frames may outlive both.
    void Attach(AVCodecContext* codec);

    // Faults in one more slab, until the pool holds memory for `frames` frames of
    // the current size but at most `maxBytes`. False when there is nothing (more)
    // to do: the target is met, or no frame was decoded yet. Takes a few ms a call.
    bool Prefault(int64_t frames, int64_t maxBytes);
    // Prefault calls that met their target, in the whole process.
    static int64_t PrefaultsDone();
    // Called for every frame the codec returns. The decoder's threads map new slabs under
    // m_mutex and hand the frame over by synchronisation inside FFmpeg, which a thread
    // checker does not see; taking the lock here shows it that the mapping came first.
    void Received();

    struct SSlabs;

private:
    struct SLayout {
        int nFormat = -1;
        int nWidth = 0;
        int nHeight = 0;
        int linesize[4] = {};
        size_t offset[4] = {};  // of each plane in the buffer
        int nPlanes = 0;
        size_t nSize = 0;  // of the whole buffer
    };
    static int GetBuffer(AVCodecContext* codec, AVFrame* frame, int flags);
    static bool MakeLayout(AVCodecContext* codec, const AVFrame* frame, SLayout* layout);
    int Get(AVCodecContext* codec, AVFrame* frame, int flags);

    // Buffers are taken by the decoder's threads and come back on any thread
    // (AVBufferPool locks its own list).
    std::mutex m_mutex;
    AVBufferPool* m_pPool = nullptr;   // for m_layout; freed once its last buffer is back
    std::shared_ptr<SSlabs> m_pSlabs;  // m_pPool's memory
    SLayout m_layout;
};
