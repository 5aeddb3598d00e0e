// Decoded frames kept in the decoder's own format (references to its buffers, not
// copies), keyed by frame number, within a byte budget. Stepping back into a GOP
// then costs one conversion instead of a decode from the key frame.
//
// When full, the frame farthest from the position being shown goes first: a user
// steps and drags around one place, and the frames next to it on both sides are
// the ones asked for next (least recently used would drop the start of a GOP that
// a run of Prev steps is heading for). Used by one thread.
#pragma once

#include <cstdint>
#include <map>

extern "C" {
#include <libavutil/frame.h>
}

class SFrameCache {
public:
    // The budget of a source opened without one (SOpenOptions): MOLVANE_CACHE_MB when
    // set, else 1 GiB.
    static int64_t DefaultBudget();
    // The most bytes any cache of the process has held at once since ResetPeak.
    static int64_t PeakBytes();
    static void ResetPeak();

    explicit SFrameCache(int64_t budget);
    ~SFrameCache();
    SFrameCache(const SFrameCache&) = delete;
    SFrameCache& operator=(const SFrameCache&) = delete;

    // Keeps a reference to frame n unless it does not fit even alone; frames farthest
    // from position go to make room (frame n too, when it is the farthest).
    void Put(int64_t n, const AVFrame* frame, int64_t position);
    // A new reference to frame n (the caller frees it), or nullptr.
    AVFrame* Get(int64_t n) const;
    bool Has(int64_t n) const { return m_frames.count(n) != 0; }
    void Clear();

    int64_t Bytes() const { return m_llBytes; }
    int64_t Budget() const { return m_llBudget; }
    static int64_t SizeOf(const AVFrame* frame);

private:
    struct SEntry {
        AVFrame* pFrame;
        int64_t llBytes;
    };
    void EvictFarthest(int64_t position);

    const int64_t m_llBudget;
    int64_t m_llBytes = 0;
    std::map<int64_t, SEntry> m_frames;
};
