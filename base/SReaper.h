// Ends what others must not wait for, on a thread of its own: it joins the threads of
// closed sources (a source may be closed on its own streaming thread, or while its
// callback is still busy, so the releasing thread can never join it itself) and runs the
// jobs handed to it (completing or dropping the outputs of a stopped run, freeing what a
// closed run held), one after another in the order given.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class SReaper {
public:
    static SReaper& Instance();
    ~SReaper();

    void Add(std::thread thread);
    // Runs job later on the reaper's thread. A job must not wait for the caller.
    void Post(std::function<void()> job);
    // Returns when every thread added and every job posted so far has ended.
    void WaitIdle();

private:
    SReaper() = default;
    void Main();
    void StartLocked();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_work;  // joins and jobs, in the order given
    int m_nBusy = 0;
    bool m_bQuit = false;
    std::thread m_worker;
};
