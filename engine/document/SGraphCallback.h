// The grabber callback each graph is given. It forwards frames to the document's
// adapter only while its graph is the document's current one, so that a graph that a
// build has replaced never delivers another frame, and it lets the document wait for
// callbacks in flight before it goes away.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "engine/run/SRunRecord.h"
#include "engine/source/FilterGraph.h"

class SCallbackGate {
public:
    // Makes generation the current one (0: none); later entries of others are refused.
    void SetCurrent(uint64_t generation);
    bool Enter(uint64_t generation);
    void Leave();
    bool IsCurrent(uint64_t generation);
    // Callbacks in progress now.
    int InFlight();
    // Refuses every entry from now on.
    void Close();
    // Waits up to timeoutMs for the callbacks in flight to leave; true when none is left.
    bool WaitIdle(int timeoutMs);

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    uint64_t m_nCurrent = 0;
    int m_nInFlight = 0;
    bool m_bClosed = false;
};

class SGraphCallback : public ISampleGrabberCB {
public:
    SGraphCallback(SCallbackGate* gate, uint64_t generation, ISampleGrabberCB* target,
                   SRunRecordPtr record)
        : m_pGate(gate),
          m_nGeneration(generation),
          m_pTarget(target),
          m_pRecord(std::move(record)) {}

    HRESULT SampleCB(double, void*) override { return S_OK; }
    HRESULT BufferCB(double sampleTime, uint8_t* buffer, int32_t length) override;
    HRESULT FrameCB(double sampleTime, SDeliveredFrame& frame) override;
    // The generation of the graph whose frame this thread is delivering (0 outside one).
    static uint64_t CallingGeneration();
    // The run record of that graph (null outside one). Immutable: read without a lock.
    static const SRunRecordPtr* CallingRecord();

private:
    // Calls deliver on the target while this graph is the current one.
    template <typename Deliver>
    HRESULT Forward(Deliver deliver);

    SCallbackGate* m_pGate;
    uint64_t m_nGeneration;
    ISampleGrabberCB* m_pTarget;
    const SRunRecordPtr m_pRecord;  // the build's record, as long as the callback lives
};
