#include "base/SReaper.h"

SReaper& SReaper::Instance() {
    static SReaper reaper;
    return reaper;
}

SReaper::~SReaper() {
    {
        std::lock_guard lock(m_mutex);
        m_bQuit = true;
        m_changed.notify_all();
    }
    if (m_worker.joinable()) {
        m_worker.join();
    }
}

void SReaper::Add(std::thread thread) {
    if (!thread.joinable()) {
        return;
    }
    std::lock_guard lock(m_mutex);
    m_threads.push_back(std::move(thread));
    if (!m_worker.joinable()) {
        m_worker = std::thread([this] { Main(); });
    }
    m_changed.notify_all();
}

void SReaper::WaitIdle() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_threads.empty() && m_nJoining == 0; });
}

void SReaper::Main() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_threads.empty() || m_bQuit; });
        if (m_threads.empty()) {
            return;  // quitting with nothing left to join
        }
        std::thread thread = std::move(m_threads.front());
        m_threads.pop_front();
        ++m_nJoining;
        lock.unlock();
        thread.join();
        lock.lock();
        --m_nJoining;
        m_changed.notify_all();
    }
}
