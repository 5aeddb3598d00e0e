#include "base/SReaper.h"

#include <memory>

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

void SReaper::StartLocked() {
    if (!m_worker.joinable()) {
        m_worker = std::thread([this] { Main(); });
    }
    m_changed.notify_all();
}

void SReaper::Add(std::thread thread) {
    if (!thread.joinable()) {
        return;
    }
    // std::function needs a copyable target: the thread rides in a shared pointer.
    auto joinable = std::make_shared<std::thread>(std::move(thread));
    Post([joinable] { joinable->join(); });
}

void SReaper::Post(std::function<void()> job) {
    if (!job) {
        return;
    }
    std::lock_guard lock(m_mutex);
    m_work.push_back(std::move(job));
    StartLocked();
}

void SReaper::WaitIdle() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_work.empty() && m_nBusy == 0; });
}

void SReaper::Main() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_work.empty() || m_bQuit; });
        if (m_work.empty()) {
            return;  // quitting with nothing left to do
        }
        std::function<void()> job = std::move(m_work.front());
        m_work.pop_front();
        ++m_nBusy;
        lock.unlock();
        job();
        job = nullptr;  // what the job held goes here too, off the caller's thread
        lock.lock();
        --m_nBusy;
        m_changed.notify_all();
    }
}
