// Which installed source may deliver frames to the document: frames carry the generation
// of the install they were delivered for, and only the current one gets in. Counts the
// frames inside the document's callback, so that the document can wait for them before
// it goes away.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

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
