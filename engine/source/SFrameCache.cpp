/*
 * Holds decoded frames by reference and charges each one the size of its buffers. Put takes its
 * own reference first and then evicts until the total fits the budget, while Get hands out a
 * further reference that outlives eviction and Clear. The running total must equal the sum of the
 * sizes stored in the map.
 */
#include "engine/source/SFrameCache.h"

#include <atomic>
#include <cstdlib>
#include <iterator>

namespace {

// For the benchmarks and tests that measure what caches hold.
std::atomic<int64_t> g_llPeakBytes{0};

}  // namespace

int64_t SFrameCache::DefaultBudget() {
    const char* value = std::getenv("MOLVANE_CACHE_MB");
    if (value != nullptr && *value != '\0') {
        char* end = nullptr;
        const long long mb = std::strtoll(value, &end, 10);
        // The upper bound keeps the shift within 64 bits: 2^30 becomes 2^50 bytes. Zero is
        // accepted and makes a cache that keeps nothing.
        if (end != nullptr && *end == '\0' && mb >= 0 && mb <= (1LL << 30)) {
            return static_cast<int64_t>(mb) << 20;
        }
    }
    return int64_t{1} << 30;
}

int64_t SFrameCache::PeakBytes() {
    return g_llPeakBytes.load();
}

void SFrameCache::ResetPeak() {
    g_llPeakBytes.store(0);
}

SFrameCache::SFrameCache(int64_t budget) : m_llBudget(budget < 0 ? 0 : budget) {}

SFrameCache::~SFrameCache() {
    Clear();
}

int64_t SFrameCache::SizeOf(const AVFrame* frame) {
    // The buffers as allocated (padding and all): what the memory really costs.
    int64_t bytes = 0;
    for (const AVBufferRef* buffer : frame->buf) {
        if (buffer != nullptr) {
            bytes += static_cast<int64_t>(buffer->size);
        }
    }
    for (int i = 0; i < frame->nb_extended_buf; ++i) {
        bytes += static_cast<int64_t>(frame->extended_buf[i]->size);
    }
    return bytes;
}

void SFrameCache::Put(int64_t n, const AVFrame* frame, int64_t position) {
    const int64_t bytes = SizeOf(frame);
    if (bytes == 0 || bytes > m_llBudget || m_frames.count(n) != 0) {
        return;  // not reference-counted, too big, or already kept
    }
    AVFrame* copy = av_frame_clone(frame);
    if (copy == nullptr) {
        return;
    }
    m_frames.emplace(n, SEntry{copy, bytes});
    m_llBytes += bytes;
    // Ends before the map is empty, since a single entry fits the budget by the check above.
    while (m_llBytes > m_llBudget) {
        EvictFarthest(position);
    }
    int64_t peak = g_llPeakBytes.load();
    // A failed exchange reloads peak, so a higher value stored by another thread ends the loop.
    while (m_llBytes > peak && !g_llPeakBytes.compare_exchange_weak(peak, m_llBytes)) {
    }
}

void SFrameCache::EvictFarthest(int64_t position) {
    // The map is ordered: the farthest frame is the first or the last.
    auto first = m_frames.begin();
    auto last = std::prev(m_frames.end());
    // With position 10 and frames 4 to 13, the distances are 6 and 3, so frame 4 goes; a tie drops
    // the first.
    auto victim = position - first->first >= last->first - position ? first : last;
    m_llBytes -= victim->second.llBytes;
    av_frame_free(&victim->second.pFrame);
    m_frames.erase(victim);
}

AVFrame* SFrameCache::Get(int64_t n) const {
    auto it = m_frames.find(n);
    return it == m_frames.end() ? nullptr : av_frame_clone(it->second.pFrame);
}

void SFrameCache::Clear() {
    for (auto& [n, entry] : m_frames) {
        av_frame_free(&entry.pFrame);
    }
    m_frames.clear();
    m_llBytes = 0;
}
