/*
 * Shares a job between the calling thread and waiting workers in rounds. Run publishes the job,
 * the pending count and a new round number under the mutex, then does band 0 itself; the last
 * worker to finish wakes it, so the job outlives its use. The fields describe a single round, so
 * calls to Run must not overlap.
 */
#include "output/SBandRunner.h"

#include <algorithm>
#include <system_error>

SBandRunner::SBandRunner(int bands) {
    if (bands <= 0) {
        bands = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    }
    try {
        for (int band = 1; band < bands; ++band) {
            m_threads.emplace_back([this, band] { Work(band); });
        }
    } catch (const std::system_error&) {
        // Fewer threads: the picture is cut into fewer bands.
    }
    // If 8 bands are asked for and the fifth thread fails to start, four threads hold bands 1 to 4
    // and the count is 5.
    m_nBands = static_cast<int>(m_threads.size()) + 1;
}

SBandRunner::~SBandRunner() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bEnding = true;
        m_changed.notify_all();
    }
    for (auto& thread : m_threads) {
        thread.join();
    }
}

void SBandRunner::Run(const std::function<void(int)>& job) {
    if (m_threads.empty()) {
        job(0);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pJob = &job;
        m_nPending = m_nBands - 1;
        ++m_llRound;
        m_changed.notify_all();
    }
    job(0);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_nPending == 0; });
    m_pJob = nullptr;
}

void SBandRunner::Work(int band) {
    uint64_t done = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_llRound != done || m_bEnding; });
        if (m_bEnding) {
            return;
        }
        done = m_llRound;
        const std::function<void(int)>* job = m_pJob;
        lock.unlock();
        (*job)(band);
        lock.lock();
        if (--m_nPending == 0) {
            m_changed.notify_all();
        }
    }
}
