/*
 * Admits frame deliveries of one generation at a time and counts those inside, all under one
 * mutex; each Enter that returned true needs one Leave.
 */
#include "engine/document/SCallbackGate.h"

#include <chrono>

void SCallbackGate::SetCurrent(uint64_t generation) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nCurrent = generation;
}

bool SCallbackGate::Enter(uint64_t generation) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // 0 stands for no source, so it is refused even while m_nCurrent is 0.
    if (m_bClosed || generation == 0 || generation != m_nCurrent) {
        return false;
    }
    ++m_nInFlight;
    return true;
}

void SCallbackGate::Leave() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (--m_nInFlight == 0) {
        m_idle.notify_all();
    }
}

bool SCallbackGate::IsCurrent(uint64_t generation) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_bClosed && generation == m_nCurrent;
}

int SCallbackGate::InFlight() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nInFlight;
}

void SCallbackGate::Close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Deliveries already inside stay counted; closing before WaitIdle keeps new ones from raising
    // the count again.
    m_bClosed = true;
}

bool SCallbackGate::WaitIdle(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return m_nInFlight == 0; });
}
