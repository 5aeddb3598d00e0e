// An auto-reset event that paces the display: set by the display timer and by every
// graph build, polled with a zero time-out by the frame callback. One signal lets
// exactly one frame through.
#pragma once

#include <atomic>

class SFrameEvent {
public:
    void Set() { m_bSignalled.store(true, std::memory_order_release); }
    void Reset() { m_bSignalled.store(false, std::memory_order_release); }
    // Zero time-out wait: true when the event was signalled, which also consumes it.
    bool TryWait() { return m_bSignalled.exchange(false, std::memory_order_acq_rel); }

private:
    std::atomic<bool> m_bSignalled{false};
};
