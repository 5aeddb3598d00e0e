#include "engine/run/SFrameAccumulator.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "engine/run/AccumulateFrame.h"
#include "engine/source/SDeliveredFrame.h"

namespace {

// Below this many elements a frame is added faster than a thread wakes up.
constexpr size_t kElementsPerThread = size_t{1} << 18;
// Bands start on cache-line boundaries of the sum, so no two bands share a line.
constexpr size_t kBandAlign = 16;

}  // namespace

SFrameAccumulator::SFrameAccumulator(size_t count, int threads, int64_t foldEvery)
    : m_nCount(count),
      m_llFoldEvery(std::clamp<int64_t>(foldEvery, 1, kFramesPerSum32)),
      m_pSums(std::make_unique<uint32_t[]>(count)) {
    if (threads <= 0) {
        const size_t cores = std::max(1u, std::thread::hardware_concurrency());
        threads = static_cast<int>(std::clamp<size_t>(count / kElementsPerThread, 1, cores));
    }
    for (size_t i = 0; i < kSlots; ++i) {
        // Not zeroed: every byte is written before it is read, and zeroing would only fault
        // the pages in early.
        m_slots.push_back(std::make_unique_for_overwrite<uint8_t[]>(count > 0 ? count : 1));
    }
    m_bandStart.push_back(0);
    for (int w = 1; w < threads; ++w) {
        const size_t start = count * static_cast<size_t>(w) / static_cast<size_t>(threads);
        m_bandStart.push_back(start / kBandAlign * kBandAlign);
    }
    m_bandStart.push_back(count);
    m_added.assign(static_cast<size_t>(threads), 0);
    m_sinceFold.assign(static_cast<size_t>(threads), 0);
    m_busy.assign(static_cast<size_t>(threads), false);
    m_pPool = std::make_unique<SWorkerPool>("the threads that add up the frames", threads);
}

SFrameAccumulator::~SFrameAccumulator() {
    Finish();
}

int64_t SFrameAccumulator::Slowest() const {
    return *std::min_element(m_added.begin(), m_added.end());
}

void SFrameAccumulator::Add(const uint8_t* rows, size_t rowBytes, size_t stride) {
    uint8_t* slot = FreeSlot();
    if (stride == rowBytes || rowBytes == 0) {
        std::memcpy(slot, rows, m_nCount);
    } else {
        PackRows(slot, rows, rowBytes, stride, static_cast<int32_t>(m_nCount / rowBytes));
    }
    Queue(slot);
}

bool SFrameAccumulator::AddFilled(const std::function<bool(uint8_t* slot)>& fill) {
    uint8_t* slot = FreeSlot();
    if (!fill(slot)) {
        return false;  // the slot stays the next frame's
    }
    Queue(slot);
    return true;
}

uint8_t* SFrameAccumulator::FreeSlot() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_llQueued - Slowest() < static_cast<int64_t>(kSlots); });
    // The slot is free: every band is past the frame that last used it.
    return m_slots[static_cast<size_t>(m_llQueued % kSlots)].get();
}

void SFrameAccumulator::Queue(uint8_t* slot) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_pWide && m_llQueued >= m_llFoldEvery) {
            // This frame may be the first that a band's 32-bit sums cannot take. Made here,
            // on the caller's thread, so that running out of memory reaches the run.
            m_pWide = std::make_unique<uint64_t[]>(m_nCount);
        }
        ++m_llQueued;
        if (!m_pPool) {
            // Finish has ended the threads: the frame is added here.
            for (size_t w = 0; w < m_added.size(); ++w) {
                const uint8_t* frame = slot;
                AddToBand(w, &frame, 1);
                m_added[w] = m_llQueued;
            }
            m_changed.notify_all();
            return;
        }
        Due(kBatch);
    }
    Start();
}

void SFrameAccumulator::Due(int64_t minimum) {
    for (size_t w = 0; w < m_added.size(); ++w) {
        if (!m_busy[w] && m_llQueued - m_added[w] >= minimum) {
            m_busy[w] = true;
            m_toStart.push_back(w);
        }
    }
}

void SFrameAccumulator::Start() {
    for (size_t w : m_toStart) {
        m_pPool->Submit([this, w] { Work(w); });
    }
    m_toStart.clear();
}

void SFrameAccumulator::AddToBand(size_t w, const uint8_t* const* frames, size_t frameCount) {
    const size_t begin = m_bandStart[w];
    const size_t end = m_bandStart[w + 1];
    while (frameCount > 0) {
        if (m_sinceFold[w] == m_llFoldEvery) {
            FoldSums(m_pWide.get(), m_pSums.get(), begin, end);
            m_sinceFold[w] = 0;
        }
        const size_t part =
            std::min(frameCount, static_cast<size_t>(m_llFoldEvery - m_sinceFold[w]));
        AddFrames(m_pSums.get(), frames, part, begin, end);
        m_sinceFold[w] += static_cast<int64_t>(part);
        frames += part;
        frameCount -= part;
    }
}

std::unique_ptr<float[]> SFrameAccumulator::TakeMeans() {
    Finish();
    m_slots.clear();  // before the means are taken, so that the run's peak does not grow
    if (m_llQueued == 0) {
        return std::make_unique<float[]>(m_nCount);  // zeros
    }
    // Every element is written once, so the pages are not zeroed first.
    auto means = std::make_unique_for_overwrite<float[]>(m_nCount);
    FormMeans(means.get(), m_pSums.get(), m_pWide.get(), m_nCount, m_llQueued);
    return means;
}

void SFrameAccumulator::Finish() {
    if (!m_pPool) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bFinishing = true;  // a band's adder now takes every frame left, however few
        Due(1);
    }
    Start();
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] {
            return std::none_of(m_busy.begin(), m_busy.end(), [](bool b) { return b; });
        });
    }
    m_pPool.reset();  // frames added later are summed by Add itself
}

void SFrameAccumulator::Work(size_t band) {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        const int64_t first = m_added[band];
        const int64_t last = m_llQueued;
        if (last - first < static_cast<int64_t>(kBatch) && !(m_bFinishing && last > first)) {
            m_busy[band] = false;  // the next batch starts it again
            m_changed.notify_all();
            return;
        }
        const uint8_t* frames[kSlots];
        for (int64_t f = first; f < last; ++f) {
            frames[f - first] = m_slots[static_cast<size_t>(f % kSlots)].get();
        }
        lock.unlock();
        AddToBand(band, frames, static_cast<size_t>(last - first));
        lock.lock();
        m_added[band] = last;
        m_changed.notify_all();
    }
}
