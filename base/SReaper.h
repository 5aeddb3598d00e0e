// Joins the streaming threads of closed sources in the background: a source may
// be closed on its own streaming thread, or while its callback is still busy,
// so the releasing thread can never join it itself.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class SReaper {
public:
    static SReaper& Instance();
    ~SReaper();

    void Add(std::thread thread);
    // Returns when every thread added so far has ended.
    void WaitIdle();

private:
    SReaper() = default;
    void Main();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::thread> m_threads;
    int m_nJoining = 0;
    bool m_bQuit = false;
    std::thread m_worker;
};
