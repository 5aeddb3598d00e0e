// The statistics of every frame of an open file (engine/stats), measured on a thread of its
// own at the lowest priority while the user works, or read back where they are kept, and
// posted to the document in batches (SStatsRows, then SStatsEnded), tagged with the
// playback. Stop calls it off at once; its thread ends on the reaper.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "engine/run/SRunPort.h"

class SStatsTask {
public:
    // Starts measuring the file at path; its events go to port tagged with tag. keep: as
    // SStatsRequest::m_bKeep.
    SStatsTask(const std::string& path, bool keep, SEventTag tag, std::shared_ptr<SRunPort> port);
    // As Stop.
    ~SStatsTask();
    SStatsTask(const SStatsTask&) = delete;
    SStatsTask& operator=(const SStatsTask&) = delete;

    // Calls the pass off (nothing more is posted) and hands its thread to the reaper.
    void Stop();

private:
    static void Main(const std::string& path, bool keep, SEventTag tag,
                     std::shared_ptr<SRunPort> port, std::shared_ptr<std::atomic<bool>> stop);

    const std::shared_ptr<std::atomic<bool>> m_pStop = std::make_shared<std::atomic<bool>>(false);
    std::thread m_thread;
};
