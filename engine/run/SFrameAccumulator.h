// Adds the frames of an average run into the sum beside the streaming thread. Add copies
// the frame into one of a few slots and returns; worker threads, each owning a band of
// the sum, add the waiting frames while the next ones decode, a batch of them in one pass
// over its band. Every element gets the frames in the order they came, by the rule of
// AccumulateFrame, so the sum has the same bits as adding them one after another on one
// thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class SFrameAccumulator {
public:
    // sum: count floats that the frames are added into; it must outlive the object.
    // threads: 0 for one per core (one for small frames).
    SFrameAccumulator(float* sum, size_t count, int threads = 0);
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
    // Waits until every queued frame is in the sum, then ends the threads.
    void Finish();

private:
    // A worker waits for kBatch frames and adds them in one pass over its band: passing over
    // the sum (four bytes an element, read and written) costs more than the frames' copies.
    // The other slots take the next frames meanwhile: the workers add a batch far faster
    // than frames decode, so a few are enough.
    static constexpr size_t kBatch = 8;
    static constexpr size_t kSlots = kBatch + 4;

    void Work(size_t worker);
    uint8_t* FreeSlot();        // waits for the slot of the next frame to be free
    void Queue(uint8_t* slot);  // the next frame is in slot
    int64_t Slowest() const;    // frames that every worker has added; m_mutex held

    float* m_pSum;
    size_t m_nCount;
    std::vector<std::unique_ptr<uint8_t[]>> m_slots;
    std::vector<size_t> m_bandStart;  // worker w sums [m_bandStart[w], m_bandStart[w + 1])
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int64_t m_llQueued = 0;        // frames copied into slots so far
    std::vector<int64_t> m_added;  // per worker: frames added to its band
    bool m_bFinishing = false;
    std::vector<std::thread> m_threads;
};
