/*
 * Runs queued tasks on a fixed set of threads, first in, first out. Submit fills the queue, Work
 * empties it, and one mutex guards the queue, the ending flag and the counts ForEach keeps on its
 * caller's stack. Finish sets the flag and joins the threads once the queue is drained.
 */
#include "base/SWorkerPool.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace {

std::mutex g_starterLock;
SWorkerPool::SThreadStarter g_starter;  // guarded by g_starterLock; empty: std::thread

}  // namespace

SWorkerPool::SThreadStarter SWorkerPool::SetThreadStarter(SThreadStarter starter) {
    std::lock_guard<std::mutex> lock(g_starterLock);
    std::swap(g_starter, starter);
    return starter;
}

SWorkerPool::SWorkerPool(std::string what, int threads, size_t capacity)
    : m_nCapacity(std::max<size_t>(capacity, 1)) {
    if (threads <= 0) {
        threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    }
    SThreadStarter starter;
    {
        // Copied so that the lock is not held while threads start.
        std::lock_guard<std::mutex> lock(g_starterLock);
        starter = g_starter;
    }
    // Room first: a thread started could not be kept if the vector had to grow.
    m_threads.reserve(static_cast<size_t>(threads));
    try {
        for (int i = 0; i < threads; ++i) {
            auto work = [this] { Work(); };
            m_threads.push_back(starter ? starter(work) : std::thread(work));
        }
    } catch (const std::system_error& error) {
        // The destructor does not run when a constructor throws, and destroying a joinable thread
        // ends the program, so the threads already started are joined here.
        Finish();
        throw SWorkerStartError("cannot start " + what + ": " + error.code().message());
    }
}

SWorkerPool::~SWorkerPool() {
    Finish();
}

void SWorkerPool::Submit(STask task) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_space.wait(lock, [this] { return m_tasks.size() < m_nCapacity || m_bEnding; });
    if (m_bEnding) {
        // A ForEach task locks m_mutex itself, so running it under this lock would deadlock.
        lock.unlock();
        task();  // the threads are gone
        return;
    }
    m_tasks.push_back(std::move(task));
    m_wake.notify_one();
}

void SWorkerPool::ForEach(int count, const std::function<void(int)>& job) {
    if (count <= 0) {
        return;
    }
    // With count 4, pending starts at 3: tasks 1 to 3 count it down while the caller runs job(0).
    // With count 1 nothing is queued and the wait returns at once.
    int pending = count - 1;  // guarded by m_mutex
    for (int i = 1; i < count; ++i) {
        Submit([this, &job, &pending, i] {
            job(i);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (--pending == 0) {
                m_done.notify_all();
            }
        });
    }
    // The tasks refer to job and pending: they must have run before either goes, also
    // when job(0) throws.
    auto waitForTheOthers = [&] {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [&] { return pending == 0; });
    };
    try {
        job(0);
    } catch (...) {
        waitForTheOthers();
        throw;
    }
    waitForTheOthers();
}

void SWorkerPool::Finish() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bEnding = true;
        m_wake.notify_all();
    }
    // The threads run every task still queued before they end.
    for (auto& thread : m_threads) {
        // The lock is released by now, since the threads need it to take the remaining tasks.
        thread.join();
    }
    m_threads.clear();
}

void SWorkerPool::Work() {
    for (;;) {
        STask task;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return !m_tasks.empty() || m_bEnding; });
            // Empty here means the pool is ending; while tasks remain, the flag alone stops no
            // thread.
            if (m_tasks.empty()) {
                return;
            }
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
            m_space.notify_one();
        }
        task();
    }
}
