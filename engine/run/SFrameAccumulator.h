// Adds the frames of an average run into exact integer sums beside the streaming thread.
// Add copies the frame into one of a few slots and returns; a worker pool adds the waiting
// frames while the next ones decode, one task per band of the sums and batch of frames,
// in one pass over the band (a band is never added by two tasks at once). Integer sums do not
// depend on the order of the frames, so the bands and batches give exactly the sums of adding them
// one after another.
// Decoded pictures are taken as they are instead (AddPicture): the slot holds a reference to
// the decoder's picture, and each band converts its rows of it a few at a time into a small
// buffer of its own, adding them while they are in the cache. The scaler gives the same
// bytes in slices as whole, so the sums are those of the frames the converter makes; no
// whole frame is ever converted, copied or kept in BGR.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/run/AccumulateFrame.h"
#include "engine/media/SOrientation.h"
#include "output/SPicture.h"
#include "base/SWorkerPool.h"

struct AVFrame;

// Floats in memory of malloc's.
struct SFreeFloats {
    void operator()(float* p) const { std::free(p); }
};
using SMeans = std::unique_ptr<float[], SFreeFloats>;

class SFrameAccumulator {
public:
    // count: bytes of a frame, one sum each. threads: bands of the sums, a thread each; 0
    // for one per core (one for small frames). foldEvery: frames a band adds to its 32-bit
    // sums before it moves them into 64-bit ones (at most kFramesPerSum32; lower only to
    // test the fold). Throws SWorkerStartError when the threads cannot start.
    explicit SFrameAccumulator(size_t count, int threads = 0, int64_t foldEvery = kFramesPerSum32);
    // Sums of decoded pictures (AddPicture only), each scaled to width x height, the size before
    // the turn, and shown turned as orientation says: the means come out as the picture is
    // shown (top row first, rows packed).
    SFrameAccumulator(int width, int height, SOrientation orientation, int threads = 0,
                      int64_t foldEvery = kFramesPerSum32);
    ~SFrameAccumulator();
    SFrameAccumulator(const SFrameAccumulator&) = delete;
    SFrameAccumulator& operator=(const SFrameAccumulator&) = delete;

    // Queues a frame of count bytes in its rows (count is a whole number of its rows). The
    // rows are copied, packed: the frame's memory is free on return. Waits while every slot
    // holds a frame not yet added.
    void Add(const SPicture& frame);
    // Queues a frame that fill writes straight into a free slot, count packed bytes; when
    // fill returns false nothing is queued and false is returned. Waits as Add.
    bool AddFilled(const std::function<bool(uint8_t* slot)>& fill);
    // Queues a decoded picture: a reference to it is kept until every band has added it.
    // False, and nothing queued, when such pictures cannot be converted. Waits as Add;
    // throws std::bad_alloc when the reference cannot be made.
    bool AddPicture(const AVFrame* picture);
    // A picture queued could not be converted after all: the sums lack part of it.
    bool Failed() const { return m_bFailed.load(); }
    // Waits until every queued frame is in the sums, then ends the threads; frames added
    // afterwards are summed on the caller's thread.
    void Finish();
    // Finishes, frees the frame copies and returns the count means, each sum / (255 *
    // frames) divided in double and stored as float (zeros when no frame came), in the
    // sums' own memory, formed by the threads. Nothing may be added after it.
    SMeans TakeMeans();
    // After Finish: the exact sums of elements [first, first + count) of the means' layout
    // (the picture as shown, top row first, as TakeMeans lays the means out) into out. A run
    // over one part of a video writes these instead of the means.
    void Sums(size_t first, size_t count, uint64_t* out) const;
    int64_t Frames() const { return m_llQueued; }

private:
    // A band is started once kBatch frames wait, and adds them in one pass: passing over
    // the sums (four bytes an element, read and written) costs more than reading a frame.
    // The other slots take the next frames meanwhile: the workers add a batch far faster
    // than frames decode, so a few are enough. Every slot holds a frame (a BGR copy, 6 MB
    // at 1080p, or a decoded picture the decoder's pool cannot reuse meanwhile, 3 MB),
    // which the run's peak counts. At 1080p on two cores three frames a batch were as fast
    // as four (the passes over the sums stay below the frames' own converting) and 3 MB
    // smaller; two cost a tenth more time. One slot more than a batch was as fast as two.
    static constexpr size_t kBatch = 3;
    static constexpr size_t kSlots = kBatch + 1;
    // Rows of a picture a band converts at once: the batch's rows and their sums stay in
    // the core's cache (about 0.8 MB at 1920 pixels a row).
    static constexpr size_t kRows = 16;

    struct SScalers;  // a scaler per band for one kind of picture
    struct SBand;     // a band's own rows of the pictures

    // Adds the waiting frames to band's sums, a batch at a time (a pool thread).
    void Work(size_t band);
    // Marks the idle bands with at least minimum frames waiting as started, into
    // m_toStart; m_mutex held.
    void Due(int64_t minimum);
    // Hands the bands of m_toStart to the pool; m_mutex not held (the pool's queue may be
    // full until a band's adder, which takes m_mutex, is done).
    void Start();
    size_t FreeSlot();        // waits for the slot of the next frame to be free
    void Queue();             // the next frame is in its slot
    int64_t Slowest() const;  // frames that every band has added; m_mutex held
    // Lets go of the pictures that every band has added; m_mutex held.
    void Release();
    // Adds the frames of slots to band w, folding its sums into the 64-bit ones when they
    // are full.
    void AddToBand(size_t w, const size_t* slots, size_t frameCount);
    // Converts the band's rows of the pictures of slots a few at a time, adding them.
    void AddPictures(size_t w, const size_t* slots, size_t frameCount);
    // Rows [row, row + rows) of the picture of slot into out, lines of m_nLine bytes.
    bool ScaleRows(size_t w, size_t slot, size_t row, size_t rows, uint8_t* out);
    // The scalers for pictures like this one, made when they differ from the last ones;
    // null when such pictures cannot be converted.
    std::shared_ptr<SScalers> ScalersFor(const AVFrame* picture);
    // Splits the sums in bands of whole rows of rowElements, one per thread.
    void MakeBands(int threads, size_t rowElements);
    // The means of the pictures, turned, into means.
    void FormPictureMeans(float* means) const;
    // Where the sum of element i of the means of turned pictures lies.
    size_t StoredAt(size_t i) const;
    // The means of band w over its sums.
    void FormBandMeans(size_t w);
    // Waits until every queued frame is in the sums; the threads stay.
    void WaitAdded();

    size_t m_nCount;
    int64_t m_llFoldEvery;
    // The sums, in memory that takes the means in their place at the end (as many bytes
    // an element): zeros to begin with, which are the bits of 0.0f too.
    SMeans m_pStorage;
    uint32_t* m_pSums;
    // The folded sums, made by Add before any band can need them; null until then.
    std::unique_ptr<uint64_t[]> m_pWide;
    std::vector<std::unique_ptr<uint8_t[]>> m_slots;
    // Pictures: the sums hold rows of m_nWidth pixels, m_nHeight of them, top row first.
    bool m_bPictures = false;
    int m_nWidth = 0;
    int m_nHeight = 0;
    SOrientation m_orientation;
    size_t m_nLine = 0;  // bytes between the rows of a band's buffer
    struct SFreeFrame {
        void operator()(AVFrame* frame) const;
    };
    std::vector<std::unique_ptr<AVFrame, SFreeFrame>> m_pictures;  // per slot; empty when unused
    std::vector<std::shared_ptr<SScalers>> m_slotScalers;          // per slot: its picture's
    std::shared_ptr<SScalers> m_pScalers;         // the last picture's; the adding thread's
    std::vector<std::unique_ptr<SBand>> m_bands;  // per band
    int64_t m_llReleased = 0;                     // pictures let go of; m_mutex
    std::atomic<bool> m_bFailed{false};
    std::vector<size_t> m_bandStart;  // band w sums [m_bandStart[w], m_bandStart[w + 1])
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int64_t m_llQueued = 0;        // frames copied into slots so far
    std::vector<int64_t> m_added;  // per band: frames added to it
    std::vector<bool> m_busy;      // per band: a task of the pool is adding to it
    // Per band: frames in its 32-bit sums since the last fold; only the band's adder uses it.
    std::vector<int64_t> m_sinceFold;
    bool m_bFinishing = false;
    std::vector<size_t> m_toStart;  // the adding thread's own, for Due and Start
    // Null once Finish has ended the threads. Destroyed first: its tasks use the rest.
    std::unique_ptr<SWorkerPool> m_pPool;
};
