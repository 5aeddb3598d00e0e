// Adds the frames of an average run into exact integer sums beside the streaming thread.
// Add copies the frame into one of a few slots and returns; worker threads, each owning a
// band of the sums, add the waiting frames while the next ones decode, a batch of them in
// one pass over its band. Integer sums do not depend on the order of the frames, so the
// bands and batches give exactly the sums of adding them one after another.
#pragma once

#include <condition_variable>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/run/AccumulateFrame.h"

class SFrameAccumulator {
public:
    // count: bytes of a frame, one sum each. threads: 0 for one per core (one for small
    // frames). foldEvery: frames a band adds to its 32-bit sums before it moves them into
    // 64-bit ones (at most kFramesPerSum32; lower only to test the fold).
    explicit SFrameAccumulator(size_t count, int threads = 0, int64_t foldEvery = kFramesPerSum32);
    ~SFrameAccumulator();
    SFrameAccumulator(const SFrameAccumulator&) = delete;
    SFrameAccumulator& operator=(const SFrameAccumulator&) = delete;

    // Queues the count bytes of a frame, rows of rowBytes that lie stride bytes apart (count
    // is a whole number of rows). The rows are copied, packed: the buffer is free on return.
    // Waits while every slot holds a frame not yet added.
    void Add(const uint8_t* rows, size_t rowBytes, size_t stride);
    // Queues a frame that fill writes straight into a free slot, count packed bytes; when
    // fill returns false nothing is queued and false is returned. Waits as Add.
    bool AddFilled(const std::function<bool(uint8_t* slot)>& fill);
    // Waits until every queued frame is in the sums, then ends the threads.
    void Finish();
    // Finishes, frees the frame copies and returns the count means, each sum / (255 *
    // frames) divided in double and stored as float (zeros when no frame came). Nothing
    // may be added after it.
    std::unique_ptr<float[]> TakeMeans();
    int64_t Frames() const { return m_llQueued; }

private:
    // A worker waits for kBatch frames and adds them in one pass over its band: passing over
    // the sums (four bytes an element, read and written) costs more than reading a frame.
    // The other slots take the next frames meanwhile: the workers add a batch far faster
    // than frames decode, so a few are enough. Every slot is a frame's worth of memory
    // (6 MB at 1080p), which the run's peak counts; four frames a batch keep the passes
    // over the sums below the frames' own reading.
    static constexpr size_t kBatch = 4;
    static constexpr size_t kSlots = kBatch + 2;

    void Work(size_t worker);
    uint8_t* FreeSlot();        // waits for the slot of the next frame to be free
    void Queue(uint8_t* slot);  // the next frame is in slot
    int64_t Slowest() const;    // frames that every worker has added; m_mutex held
    // Adds frames to band w, folding its sums into the 64-bit ones when they are full.
    void AddToBand(size_t w, const uint8_t* const* frames, size_t frameCount);

    size_t m_nCount;
    int64_t m_llFoldEvery;
    std::unique_ptr<uint32_t[]> m_pSums;
    // The folded sums, made by Add before any band can need them; null until then.
    std::unique_ptr<uint64_t[]> m_pWide;
    std::vector<std::unique_ptr<uint8_t[]>> m_slots;
    std::vector<size_t> m_bandStart;  // worker w sums [m_bandStart[w], m_bandStart[w + 1])
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int64_t m_llQueued = 0;        // frames copied into slots so far
    std::vector<int64_t> m_added;  // per worker: frames added to its band
    // Per band: frames in its 32-bit sums since the last fold; only the band's adder uses it.
    std::vector<int64_t> m_sinceFold;
    bool m_bFinishing = false;
    std::vector<std::thread> m_threads;
};
