// Runs one job over the bands of a picture on a few threads that stay for the object's
// life (starting threads for every frame would cost more than the work). The calling
// thread takes the first band itself.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class SBandRunner {
public:
    // bands: 0 for one per core.
    explicit SBandRunner(int bands = 0);
    ~SBandRunner();
    SBandRunner(const SBandRunner&) = delete;
    SBandRunner& operator=(const SBandRunner&) = delete;

    int Bands() const { return m_nBands; }
    // Calls job(band) once for every band from 0 to Bands() - 1; returns when all are done.
    void Run(const std::function<void(int)>& job);

private:
    void Work(int band);

    int m_nBands = 1;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const std::function<void(int)>* m_pJob = nullptr;
    uint64_t m_llRound = 0;  // raised for every Run
    int m_nPending = 0;      // bands of the current round not done yet
    bool m_bEnding = false;
    std::vector<std::thread> m_threads;
};
