#include "engine/source/SDecodeAhead.h"

#include <algorithm>

SDecodeAhead::SDecodeAhead(std::unique_ptr<SFrameDecoder> decoder, int64_t cacheBytes)
    : m_pDecoder(std::move(decoder)),
      m_info(m_pDecoder->Info()),
      m_bNumbered(m_pDecoder->Numbered()),
      m_cache(cacheBytes) {
    m_pCurrent = av_frame_alloc();
    m_pFeed = m_pDecoder->Feed();
    if (!m_pFeed && m_pDecoder->Index() != nullptr) {
        m_pFeed = std::make_shared<SIndexFeed>(m_pDecoder->SharedIndex());
    }
    if (m_pFeed) {
        // The decoder waits for a growing index on this object's thread: a seek or the end
        // of the thread calls the wait off.
        m_pDecoder->UseFeed(m_pFeed, [this] { return Abandoned(); });
        m_pIndex = m_pDecoder->SharedIndex();
        // Indexing read the file to its end: start again from the first frame.
        m_bSeekPending = true;
        m_bFrameTarget = true;
        m_llTarget = 0;
        m_llLongestGop = m_pIndex->LongestGop();
    }
    m_thread = std::thread([this] { Main(); });
}

SDecodeAhead::~SDecodeAhead() {
    {
        std::lock_guard lock(m_mutex);
        m_bQuit = true;
        m_bQuitting = true;
        m_changed.notify_all();
    }
    if (m_pFeed) {
        m_pFeed->Wake();
    }
    m_thread.join();  // at most one frame's decoding away
    ClearLocked();
    av_frame_free(&m_pCurrent);
}

void SDecodeAhead::ClearLocked() {
    for (SItem& item : m_queue) {
        av_frame_free(&item.pFrame);
    }
    m_queue.clear();
    m_bEnded = false;
}

void SDecodeAhead::SetRunning(bool running) {
    std::lock_guard lock(m_mutex);
    m_bRunning = running;
    m_bIdle = false;
    m_changed.notify_all();  // an idle decoding thread may have memory to fault in now
}

void SDecodeAhead::Interrupt() {
    std::lock_guard lock(m_mutex);
    m_bInterrupted = true;
    m_changed.notify_all();
}

bool SDecodeAhead::WaitIdle(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [this] { return m_bIdle || m_bQuit; });
}

void SDecodeAhead::SeekFrame(int64_t n) {
    std::lock_guard lock(m_mutex);
    m_bIdle = false;
    ClearLocked();
    m_bInterrupted = false;
    m_bSeekPending = true;
    m_bFrameTarget = true;
    m_llTarget = n;
    ++m_nGeneration;
    m_changed.notify_all();
    if (m_pFeed) {
        m_pFeed->Wake();  // a wait for the index is for the old position
    }
}

void SDecodeAhead::Seek(int64_t target, int64_t tolerance) {
    std::lock_guard lock(m_mutex);
    m_bIdle = false;
    ClearLocked();
    m_bInterrupted = false;
    m_bSeekPending = true;
    m_bFrameTarget = false;
    m_llTarget = target;
    m_llTolerance = tolerance;
    ++m_nGeneration;
    m_changed.notify_all();
    if (m_pFeed) {
        m_pFeed->Wake();  // a wait for the index is for the old position
    }
}

SFrameDecoder::EResult SDecodeAhead::Next() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_queue.empty() || m_bQuit || m_bInterrupted; });
    if (m_queue.empty()) {
        m_bInterrupted = false;
        return SFrameDecoder::EResult::End;
    }
    SItem item = m_queue.front();
    m_queue.pop_front();
    if (item.eResult != SFrameDecoder::EResult::Frame) {
        // The end stays at the head of the queue until the next seek.
        m_queue.push_front(item);
        return item.eResult;
    }
    m_llRest = item.llNumber;
    m_bIdle = false;
    m_changed.notify_all();
    lock.unlock();
    av_frame_unref(m_pCurrent);
    av_frame_move_ref(m_pCurrent, item.pFrame);
    av_frame_free(&item.pFrame);
    m_llCurrentPts = item.llPts;
    m_llCurrentNumber = item.llNumber;
    return SFrameDecoder::EResult::Frame;
}

void SDecodeAhead::Refresh() {
    if (m_pIndex && m_pIndex->Partial()) {
        m_pIndex = m_pFeed->Snapshot();
        m_llLongestGop = std::max(m_llLongestGop, m_pIndex->LongestGop());
    }
}

bool SDecodeAhead::Abandoned() const {
    return m_bQuitting.load() || m_nGeneration.load() != m_nWorkGeneration.load();
}

bool SDecodeAhead::PrerollWanted() const {
    return m_bFrameMode && !m_bRunning && m_cache.Budget() > 0 && m_llRest >= 1 &&
           m_llRest != m_llPrerolled;
}

bool SDecodeAhead::PrerollAtOnce(int64_t rest) const {
    // On the first frame of a GOP the frames before it come from another key frame: none
    // of them is in the cache unless it was reached by stepping forward.
    return rest >= 1 && rest < m_pIndex->Count() &&
           m_pIndex->KeyFor(rest - 1) != m_pIndex->KeyFor(rest);
}

int64_t SDecodeAhead::PrerollRoom() const {
    if (m_llFrameBytes <= 0) {
        return m_llLongestGop;
    }
    const int64_t capacity = m_cache.Budget() / m_llFrameBytes;
    if (capacity < 1) {
        return 0;
    }
    // The frame shown and those decoded ahead of it stay as well.
    return std::max<int64_t>(1, capacity - static_cast<int64_t>(kDepth) - 1);
}

bool SDecodeAhead::NumberedByOwnTime() const {
    return m_pDecoder->CurrentFrame()->pts != AV_NOPTS_VALUE;
}

bool SDecodeAhead::StartPreroll(int64_t rest) {
    Refresh();
    const SFrameIndex& index = *m_pIndex;
    if (rest < 1 || rest > index.Count()) {
        return false;
    }
    // The GOP of the frame before the one shown, up to rest - 1: as many of its last
    // frames as the cache holds.
    const int64_t last = rest - 1;
    const size_t key = index.KeyFor(last);
    const int64_t room = std::min(PrerollRoom(), m_llLongestGop);
    if (room < 1) {
        return false;
    }
    int64_t first = last;
    while (first > 0 && last - first + 1 < room && index.KeyFor(first - 1) == key) {
        --first;
    }
    const int64_t nearHalf = last - (last - first) / 2;
    int64_t missing = -1;
    bool nearMissing = false;
    for (int64_t n = last; n >= first; --n) {
        if (!m_cache.Has(n)) {
            missing = n;
            nearMissing = nearMissing || n >= nearHalf;
        }
    }
    if (missing < 0) {
        return false;
    }
    const bool onward = m_llDecodedTo >= 0 && missing > m_llDecodedTo && missing >= m_llExactFrom &&
                        index.KeyFor(missing) == index.KeyFor(m_llDecodedTo + 1);
    if (!onward) {
        if (!nearMissing && first > 0 && index.KeyFor(first - 1) == key) {
            // Only the far half of a window that moved with a step is missing: decoding the
            // GOP again for it at every step back is not worth it.
            return false;
        }
        m_nDecoderKey = key;
        m_pDecoder->SeekKey(m_nDecoderKey);
        m_llDecodedTo = -1;
        // Frames before the first one missing are not kept: of those, the pictures nothing
        // refers to need not be decoded.
        m_llExactFrom = m_pDecoder->SkipUnreferencedBefore(missing) ? missing : 0;
    }
    m_llPassRest = rest;
    m_llPassFirst = first;
    return true;
}

bool SDecodeAhead::PrerollStep(int64_t rest) {
    // One pass a rest: frames the cache lets go of meanwhile (for others nearer the one
    // shown) are not decoded again.
    if ((m_llPassRest != rest || m_llDecodedTo < 0) && !StartPreroll(rest)) {
        return false;
    }
    const SFrameIndex& index = *m_pIndex;
    int64_t number = -1;
    do {
        // Leading pictures whose references come before the key frame are passed over
        // here, as ProduceFrame does: the next step would seek again.
        if (m_pDecoder->Next() != SFrameDecoder::EResult::Frame) {
            m_llDecodedTo = -1;
            m_llPassRest = -1;
            return false;
        }
        number = m_pDecoder->CurrentNumber();
    } while (index.KeyFor(number) < m_nDecoderKey);
    m_llDecodedTo = number;
    m_llFrameBytes = SFrameCache::SizeOf(m_pDecoder->CurrentFrame());
    if (number >= m_llPassFirst && (m_llExactFrom == 0 || NumberedByOwnTime())) {
        // Frames farthest from the one shown go first when the budget is reached.
        m_cache.Put(number, m_pDecoder->CurrentFrame(), rest);
    }
    if (number < rest - 1) {
        return true;
    }
    m_llPassRest = -1;
    return false;
}

SDecodeAhead::SItem SDecodeAhead::ProduceFrame(int64_t want, uint64_t generation) {
    m_nWorkGeneration = generation;
    Refresh();
    if (want >= m_pIndex->Count() && m_pIndex->Partial()) {
        // Past the part indexed: wait here, on the decoding thread, for the scan to reach it.
        m_pIndex = m_pFeed->WaitFor(want, [this] { return Abandoned(); });
        m_llLongestGop = std::max(m_llLongestGop, m_pIndex->LongestGop());
        if (want >= m_pIndex->Count() && m_pIndex->Partial()) {
            return {SFrameDecoder::EResult::End, nullptr, 0, -1};  // called off: not taken
        }
    }
    const SFrameIndex& index = *m_pIndex;
    if (want < 0 || want >= index.Count()) {
        return {SFrameDecoder::EResult::End, nullptr, 0, -1};
    }
    if (AVFrame* cached = m_cache.Get(want)) {
        return {SFrameDecoder::EResult::Frame, cached, cached->best_effort_timestamp, want};
    }
    // Decoding on is exact while the frame is ahead, no key frame lies between, and no
    // picture before it is left out (see PrerollStep).
    const bool onward = m_llDecodedTo >= 0 && want > m_llDecodedTo && want >= m_llExactFrom &&
                        index.KeyFor(want) == index.KeyFor(m_llDecodedTo + 1);
    if (!onward) {
        m_nDecoderKey = index.KeyFor(want);
        m_pDecoder->SeekKey(m_nDecoderKey);
        m_llExactFrom = 0;
        m_llPassRest = -1;
    }
    const bool keep = !m_bRunning;
    for (;;) {
        const SFrameDecoder::EResult result = m_pDecoder->Next();
        if (result != SFrameDecoder::EResult::Frame) {
            m_llDecodedTo = -1;
            return {result, nullptr, 0, -1};
        }
        const int64_t number = m_pDecoder->CurrentNumber();
        if (index.KeyFor(number) < m_nDecoderKey) {
            continue;  // a leading picture whose references come before the key frame
        }
        m_llDecodedTo = number;
        m_llFrameBytes = SFrameCache::SizeOf(m_pDecoder->CurrentFrame());
        if (m_llExactFrom > 0 && (number > want || !NumberedByOwnTime())) {
            // With pictures left out, a frame that did not come may be one of them, and a
            // picture without a time of its own may be what is left of one: only a decode
            // without leaving any out tells.
            m_nDecoderKey = index.KeyFor(want);
            m_pDecoder->SeekKey(m_nDecoderKey);
            m_llExactFrom = 0;
            m_llDecodedTo = -1;
            m_llPassRest = -1;
            continue;
        }
        if (keep) {
            m_cache.Put(number, m_pDecoder->CurrentFrame(), want);
        }
        if (number < want && m_nGeneration.load() != generation) {
            // Another position came (a slider drag): the frames so far stay in the cache.
            return {SFrameDecoder::EResult::End, nullptr, 0, -1};
        }
        if (number >= want) {
            AVFrame* frame = av_frame_clone(m_pDecoder->CurrentFrame());
            if (frame == nullptr) {
                return {SFrameDecoder::EResult::Error, nullptr, 0, -1};
            }
            return {SFrameDecoder::EResult::Frame, frame, m_pDecoder->CurrentPts(), number};
        }
    }
}

void SDecodeAhead::Main() {
    std::unique_lock lock(m_mutex);
    while (!m_bQuit) {
        if (m_bSeekPending) {
            m_bSeekPending = false;
            if (m_bFrameTarget) {
                // Where the decoder goes is settled when the frame is wanted.
                m_bFrameMode = true;
                m_llWant = m_llTarget;
                continue;
            }
            m_bFrameMode = false;
            const int64_t target = m_llTarget;
            const int64_t tolerance = m_llTolerance;
            lock.unlock();
            m_llDecodedTo = -1;
            m_pDecoder->Seek(target, tolerance);
            lock.lock();
            continue;
        }
        if (m_bEnded || m_queue.size() >= kDepth) {
            // The frames before the one shown first: the memory a later step into another
            // GOP needs is mostly faulted in by them.
            const bool preroll = PrerollWanted();
            const bool prefault = !preroll && PrefaultWanted();
            if (!prefault && !preroll) {
                m_bIdle = true;
                m_changed.notify_all();
                m_changed.wait(lock);
                m_bIdle = false;
            } else if (std::chrono::steady_clock::now() < m_lastWork + kQuiet &&
                       !(preroll && PrerollAtOnce(m_llRest))) {
                m_changed.wait_until(lock, m_lastWork + kQuiet);
            } else if (prefault) {
                lock.unlock();
                // Room for a GOP's frames, plus a few the decoder and the queue hold.
                const bool more = m_pDecoder->Prefault(m_llLongestGop + 16, m_cache.Budget());
                lock.lock();
                m_bPrefaulted = !more;
            } else {
                // One frame at a time, so that a step asked for meanwhile waits for one
                // frame's decoding at most.
                const int64_t rest = m_llRest;
                m_nWorkGeneration = m_nGeneration.load();
                lock.unlock();
                const bool more = PrerollStep(rest);
                lock.lock();
                if (!more) {
                    m_llPrerolled = rest;
                }
            }
            continue;
        }
        const uint64_t generation = m_nGeneration;
        m_nWorkGeneration = generation;
        const bool frameMode = m_bFrameMode;
        const int64_t want = m_llWant;
        lock.unlock();
        SItem item{};
        if (frameMode) {
            item = ProduceFrame(want, generation);
        } else {
            item = {m_pDecoder->Next(), nullptr, m_pDecoder->CurrentPts(),
                    m_pDecoder->CurrentNumber()};
            if (item.eResult == SFrameDecoder::EResult::Frame) {
                item.pFrame = av_frame_clone(m_pDecoder->CurrentFrame());
                if (item.pFrame == nullptr) {
                    item.eResult = SFrameDecoder::EResult::Error;
                }
            }
        }
        lock.lock();
        m_lastWork = std::chrono::steady_clock::now();
        if (generation != m_nGeneration) {
            av_frame_free(&item.pFrame);  // made before a seek: not wanted
            continue;
        }
        if (frameMode && item.eResult == SFrameDecoder::EResult::Frame) {
            m_llWant = item.llNumber + 1;
        }
        m_bEnded = item.eResult != SFrameDecoder::EResult::Frame;
        m_queue.push_back(item);
        m_changed.notify_all();
    }
}

bool SDecodeAhead::PrefaultWanted() const {
    // Only for stepping: a run keeps nothing, and neither does a cache without room.
    return m_bFrameMode && !m_bPrefaulted && !m_bRunning && m_cache.Budget() > 0;
}
