/*
 * One mutex guards the snapshot pointer, the flags and the percentage; a second guards the notice.
 * Publish swaps in a new index and wakes the waiters, which test their condition against the
 * current snapshot and leave with it. Once a complete index is in or the feed is closed, further
 * publishes and percentages are dropped.
 */
#include "engine/index/SIndexFeed.h"

#include <algorithm>
#include <utility>

SIndexFeed::SIndexFeed(std::shared_ptr<const SFrameIndex> complete)
    : m_pIndex(std::move(complete)), m_bDone(true), m_nPercent(100) {}

SIndexFeed::SIndexFeed() : m_pIndex(SFrameIndex::Empty()) {}

std::shared_ptr<const SFrameIndex> SIndexFeed::Snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_pIndex;
}

int64_t SIndexFeed::Count() const {
    std::lock_guard lock(m_mutex);
    return m_pIndex->Count();
}

bool SIndexFeed::Done() const {
    std::lock_guard lock(m_mutex);
    return m_bDone;
}

int SIndexFeed::Percent() const {
    std::lock_guard lock(m_mutex);
    return m_nPercent;
}

void SIndexFeed::SetNotice(std::function<void()> notice) {
    std::lock_guard lock(m_noticeMutex);
    m_fnNotice = std::move(notice);
}

void SIndexFeed::Tell() {
    // Held while the notice runs, so the notice must not call SetNotice or Close, which lock it
    // too.
    std::lock_guard lock(m_noticeMutex);
    if (m_fnNotice) {
        m_fnNotice();
    }
}

void SIndexFeed::Publish(std::shared_ptr<const SFrameIndex> index, bool complete) {
    {
        std::lock_guard lock(m_mutex);
        if (m_bDone || m_bClosed) {
            return;
        }
        m_pIndex = std::move(index);
        m_bDone = complete;
        if (complete) {
            m_nPercent = 100;
        }
        m_changed.notify_all();
    }
    // Outside m_mutex, so that the notice can call Snapshot or Count without deadlock.
    Tell();
}

void SIndexFeed::SetPercent(int percent) {
    {
        std::lock_guard lock(m_mutex);
        if (m_bDone || m_bClosed || percent <= m_nPercent) {
            return;
        }
        // 100 is left to a complete Publish: SetPercent(100) at 40 stores 99.
        m_nPercent = std::min(percent, 99);
    }
    Tell();
}

std::shared_ptr<const SFrameIndex> SIndexFeed::WaitUntil(
    const std::function<bool(const SFrameIndex&)>& enough,
    const std::function<bool()>& abandon) const {
    std::unique_lock lock(m_mutex);
    // Both conditions run with m_mutex held, so they must not call the feed.
    m_changed.wait(
        lock, [&] { return m_bDone || m_bClosed || enough(*m_pIndex) || (abandon && abandon()); });
    return m_pIndex;
}

std::shared_ptr<const SFrameIndex> SIndexFeed::WaitFor(int64_t frames,
                                                       const std::function<bool()>& abandon) const {
    // With frames = 10 the wait ends at a count of 11, when frame 10 exists.
    return WaitUntil([frames](const SFrameIndex& index) { return index.Count() > frames; },
                     abandon);
}

std::shared_ptr<const SFrameIndex> SIndexFeed::WaitToCover(
    const AVPacket* packet, const std::function<bool()>& abandon) const {
    return WaitUntil([packet](const SFrameIndex& index) { return index.Covers(packet); }, abandon);
}

void SIndexFeed::Wake() const {
    // Without the lock, a wake between a waiter's check and its sleep would be lost.
    std::lock_guard lock(m_mutex);
    m_changed.notify_all();
}

void SIndexFeed::Close() {
    {
        std::lock_guard lock(m_mutex);
        m_bClosed = true;
        m_changed.notify_all();
    }
    SetNotice(nullptr);
}
