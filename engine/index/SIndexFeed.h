// The frame index of a source, shared between the thread that reads it and those that use
// it: either complete from the start, or growing while a scan reads the file (see
// SIndexScan). Each snapshot is immutable; a later one holds every frame of an earlier one
// with the same number, time and key frame, so that a user takes one snapshot per operation
// and never sees a frame renumbered.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/index/SFrameIndex.h"

class SIndexFeed {
public:
    // Complete from the start.
    explicit SIndexFeed(std::shared_ptr<const SFrameIndex> complete);
    // Growing from no frame: the scan publishes.
    SIndexFeed();

    std::shared_ptr<const SFrameIndex> Snapshot() const;
    // Frames indexed so far (all of them once Done).
    int64_t Count() const;
    // The scan has ended: the snapshot is the index of the whole stream.
    bool Done() const;
    // How far the scan has read, 0 to 100 (100 once Done).
    int Percent() const;

    // Called, on the scan's thread, each time the index grows, the percentage changes or
    // the scan ends. It must not block; it may read the feed. Null: none. Setting it waits
    // for a call in progress, so that no call comes after a null is set.
    void SetNotice(std::function<void()> notice);

    // The scan's side: a larger index (complete: the last one), or how far it has read.
    void Publish(std::shared_ptr<const SFrameIndex> index, bool complete);
    void SetPercent(int percent);

    // Waits until the index holds more than `frames` frames or is complete, or abandon()
    // turns true (checked at every Wake), or the feed is closed; the newest snapshot then.
    std::shared_ptr<const SFrameIndex> WaitFor(int64_t frames,
                                               const std::function<bool()>& abandon) const;
    // Waits until the index covers packet (see SFrameIndex::Covers), on the same terms.
    std::shared_ptr<const SFrameIndex> WaitToCover(const AVPacket* packet,
                                                   const std::function<bool()>& abandon) const;
    // Waiters check their abandon() again.
    void Wake() const;
    // No wait lasts from here on, and no notice comes.
    void Close();

private:
    std::shared_ptr<const SFrameIndex> WaitUntil(
        const std::function<bool(const SFrameIndex&)>& enough,
        const std::function<bool()>& abandon) const;
    void Tell();

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::shared_ptr<const SFrameIndex> m_pIndex;
    bool m_bDone = false;
    bool m_bClosed = false;
    int m_nPercent = 0;

    std::mutex m_noticeMutex;  // held during a notice: taken after m_mutex, never under it
    std::function<void()> m_fnNotice;
};
