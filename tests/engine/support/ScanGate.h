// Holds the frame index scans of the process part way (SIndexScan's read hook), so that a
// test sees a source whose index is still being read, for as long as it likes.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "engine/source/SFrameSource.h"
#include "engine/index/SIndexScan.h"

// Holds every scan before it lists its packet number `at` (from 0) until Release, and
// records the furthest any scan came to.
class SScanGate {
public:
    explicit SScanGate(size_t at) : m_nAt(at) {
        SIndexScan::SetReadHook([this](size_t packets) { Arrive(packets); });
    }
    // After the sources (made after the gate): their scans end before the gate goes.
    ~SScanGate() {
        Release();
        WaitForClosedSources();
        SIndexScan::SetReadHook(nullptr);
    }
    void Release() {
        std::lock_guard lock(m_mutex);
        m_bOpen = true;
        m_changed.notify_all();
    }
    bool WaitUntilHeld() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_bHeld; });
    }
    size_t Furthest() {
        std::lock_guard lock(m_mutex);
        return m_nFurthest;
    }

private:
    void Arrive(size_t packets) {
        std::unique_lock lock(m_mutex);
        m_nFurthest = std::max(m_nFurthest, packets);
        if (packets == m_nAt) {
            m_bHeld = true;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_bOpen; });
        }
    }

    const size_t m_nAt;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_bOpen = false;
    bool m_bHeld = false;
    size_t m_nFurthest = 0;
};
