/*
 * Lets a graph's frames through to the target only while the gate accepts the graph's generation.
 * Forward enters the gate, publishes the generation and record for the calling thread, delivers,
 * then undoes both. Code running inside the delivery can therefore ask which graph it serves.
 */
#include "engine/document/SGraphCallback.h"

#include <chrono>

void SCallbackGate::SetCurrent(uint64_t generation) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nCurrent = generation;
}

bool SCallbackGate::Enter(uint64_t generation) {
    std::lock_guard<std::mutex> lock(m_mutex);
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
    // Unlike Enter, this accepts 0 while no generation is set.
    return !m_bClosed && generation == m_nCurrent;
}

int SCallbackGate::InFlight() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nInFlight;
}

void SCallbackGate::Close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bClosed = true;
}

bool SCallbackGate::WaitIdle(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The count is tested before sleeping, so an idle gate returns true at once, even with a zero
    // time-out.
    return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return m_nInFlight == 0; });
}

namespace {
// One copy per thread, so deliveries running at the same time do not see each other's graph.
thread_local uint64_t t_nCallingGeneration = 0;
thread_local const SRunRecordPtr* t_pCallingRecord = nullptr;
}  // namespace

const SRunRecordPtr* SGraphCallback::CallingRecord() {
    return t_pCallingRecord;
}

uint64_t SGraphCallback::CallingGeneration() {
    return t_nCallingGeneration;
}

template <typename Deliver>
HRESULT SGraphCallback::Forward(Deliver deliver) {
    if (!m_pGate->Enter(m_nGeneration)) {
        // A refused frame is dropped but reported as success.
        return S_OK;
    }
    t_nCallingGeneration = m_nGeneration;
    t_pCallingRecord = &m_pRecord;
    const HRESULT hr = deliver();
    t_pCallingRecord = nullptr;
    t_nCallingGeneration = 0;
    // Leave comes last: it may release a thread in WaitIdle, and after it only the local hr is
    // used.
    m_pGate->Leave();
    return hr;
}

HRESULT SGraphCallback::BufferCB(double sampleTime, uint8_t* buffer, int32_t length) {
    return Forward([&] { return m_pTarget->BufferCB(sampleTime, buffer, length); });
}

HRESULT SGraphCallback::FrameCB(double sampleTime, SDeliveredFrame& frame) {
    return Forward([&] { return m_pTarget->FrameCB(sampleTime, frame); });
}
