// A few threads that run the tasks handed to them: the work the program spreads over the
// cores (the stills of a sequence, the average's bands, the bands of a picture). The
// queue holds a bounded number of tasks and Submit waits while it is full, so what the
// tasks carry (a frame each, for the stills) stays bounded however many cores there are.
// A thread that cannot start is an error the caller reports, never a crash.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Thrown when a pool's threads cannot start; the text says what could not start, and why.
class SWorkerStartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SWorkerPool {
public:
    using STask = std::function<void()>;
    // How the threads are started; tests replace it to see a start fail.
    using SThreadStarter = std::function<std::thread(std::function<void()>)>;

    static constexpr size_t kDefaultCapacity = 8;

    // Starts threads (0: one per core). what names them in the error ("the threads that
    // write the stills"); capacity: the tasks that may wait (at least one). Throws
    // SWorkerStartError ("cannot start <what>: <reason>") when a thread cannot start,
    // after ending those that did.
    explicit SWorkerPool(std::string what, int threads = 0, size_t capacity = kDefaultCapacity);
    // Finishes.
    ~SWorkerPool();
    SWorkerPool(const SWorkerPool&) = delete;
    SWorkerPool& operator=(const SWorkerPool&) = delete;

    int Threads() const { return static_cast<int>(m_threads.size()); }
    // Queues task; waits while capacity tasks wait. A task must not throw.
    void Submit(STask task);
    // Calls job(i) once for every i from 0 to count - 1: 0 on the calling thread, the others
    // on the pool; returns when all are done. Not for a task of the same pool.
    void ForEach(int count, const std::function<void(int)>& job);
    // Waits until every task submitted has run, then ends the threads. A task submitted
    // afterwards runs on the calling thread.
    void Finish();

    // Replaces how every pool made from now on starts its threads (empty: std::thread);
    // returns the one before.
    static SThreadStarter SetThreadStarter(SThreadStarter starter);

private:
    void Work();

    size_t m_nCapacity;
    std::mutex m_mutex;
    std::condition_variable m_wake;   // a task came, or the pool ends
    std::condition_variable m_space;  // a task left the queue
    std::condition_variable m_done;   // a task of a ForEach ended
    std::deque<STask> m_tasks;
    bool m_bEnding = false;
    std::vector<std::thread> m_threads;
};
