#include "engine/run/SStatsTask.h"

#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

#include "base/SReaper.h"
#include "base/ThreadPriority.h"
#include "engine/stats/SStatsPass.h"

namespace {

// Rows go to the document a few times a second, or sooner when many are waiting (rows read
// back from where they are kept come all at once).
constexpr std::chrono::milliseconds kPostEvery(200);
constexpr size_t kMostRows = 16384;

}  // namespace

SStatsTask::SStatsTask(const std::string& path, bool keep, SEventTag tag,
                       std::shared_ptr<SRunPort> port) {
    try {
        m_thread = std::thread(Main, path, keep, tag, port, m_pStop);
    } catch (const std::system_error& error) {
        port->Post(tag, SStatsEnded{false, "cannot start the thread that measures " + path + ": " +
                                               error.what()});
    }
}

SStatsTask::~SStatsTask() {
    Stop();
}

void SStatsTask::Stop() {
    m_pStop->store(true);
    if (m_thread.joinable()) {
        // The pass notices within a tenth of a second, its source's threads end on the reaper.
        SReaper::Instance().Add(std::move(m_thread));
    }
}

void SStatsTask::Main(const std::string& path, bool keep, SEventTag tag,
                      std::shared_ptr<SRunPort> port, std::shared_ptr<std::atomic<bool>> stop) {
    // The decoder's threads, started from here, take the same priority.
    LowerThisThreadsPriority();
    SStatsRows batch;
    auto posted = std::chrono::steady_clock::now();
    auto post = [&] {
        if (!batch.m_rows.empty() && !stop->load()) {
            port->Post(tag, std::exchange(batch, SStatsRows{}));
        }
        batch.m_rows.clear();
        posted = std::chrono::steady_clock::now();
    };
    SStatsRequest request;
    request.m_pCancel = stop;
    request.m_bKeep = keep;
    const SStatsOutcome outcome =
        RunStatsPass(path, request, [&](const SStatsStream& stream, const SFrameStats& row) {
            batch.m_stream = stream;
            batch.m_rows.push_back(row);
            if (batch.m_rows.size() >= kMostRows ||
                std::chrono::steady_clock::now() - posted >= kPostEvery) {
                post();
            }
            return !stop->load();
        });
    post();
    if (!stop->load()) {
        port->Post(tag, SStatsEnded{outcome.m_eEnd == EStatsEnd::Done, outcome.m_strMessage});
    }
}
