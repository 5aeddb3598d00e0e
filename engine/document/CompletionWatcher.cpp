#include <algorithm>

#include "engine/document/CQuorinDoc.h"
#include "engine/document/GraphSet.h"

void CQuorinDoc::StartCompletionWatcher() {
    std::shared_ptr<IMediaEvent> event;
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(m_graphLock);
        event = m_pEvent;
        generation = m_nGeneration;
    }
    if (!event) {
        return;
    }
    ReapWatchers(false);
    const uint64_t watch = ++m_nLatestWatch;
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard<std::mutex> lock(m_watcherLock);
    // The watcher holds its own reference to the graph's event interface, so the graph
    // outlives the wait.
    m_watchers.push_back(SWatcher{
        std::thread(&CQuorinDoc::WatchCompletion, this, std::move(event), generation, watch, done),
        done});
}

void CQuorinDoc::WatchCompletion(std::shared_ptr<IMediaEvent> event, uint64_t generation,
                                 uint64_t watch, std::shared_ptr<std::atomic<bool>> done) {
    int32_t eventCode = 0;
    event->WaitForCompletion(INFINITE_WAIT, &eventCode);
    event.reset();
    {
        std::lock_guard<std::mutex> lock(m_completionLock);
        m_completions.push_back(SCompletion{generation, eventCode, watch});
    }
    m_ui.PostToDoc(Host(), [](CQuorinDoc& doc) { doc.OnAnalysisCompleted(); });
    done->store(true);
}

void CQuorinDoc::ReapWatchers(bool bAll) {
    std::vector<std::thread> finished;
    {
        std::lock_guard<std::mutex> lock(m_watcherLock);
        auto keep = std::stable_partition(
            m_watchers.begin(), m_watchers.end(),
            [bAll](const SWatcher& watcher) { return !bAll && !watcher.m_pDone->load(); });
        for (auto it = keep; it != m_watchers.end(); ++it) {
            finished.push_back(std::move(it->m_thread));
        }
        m_watchers.erase(keep, m_watchers.end());
    }
    for (auto& thread : finished) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

void CQuorinDoc::OnAnalysisCompleted() {
    // Which wait this command reports. While running or pausing only the latest watcher's
    // wait on the graph now held counts: a notice from a graph that a build has since
    // replaced, or from the wait that ended the open's pause before a Start, must neither
    // pause the run nor end a pause early.
    const uint64_t current = CurrentGeneration();
    const uint64_t latestWatch = m_nLatestWatch.load();
    const int32_t state = m_nState.load();
    const bool bWatched = state == StateRunning || state == StatePausePending;
    auto counts = [&](const SCompletion& completion) {
        return completion.m_nGeneration == current &&
               (!bWatched || completion.m_nWatch == latestWatch);
    };
    bool bCurrent = true;
    bool bStreamEnded = false;
    {
        std::lock_guard<std::mutex> lock(m_completionLock);
        if (!m_completions.empty()) {
            auto it = std::find_if(m_completions.begin(), m_completions.end(), counts);
            if (it == m_completions.end() || state != StateRunning) {
                it = m_completions.begin();
            }
            bCurrent = counts(*it);
            bStreamEnded = it->m_nEventCode == EC_COMPLETE || it->m_nEventCode == EC_ERRORABORT;
            m_completions.erase(it);
        }
    }

    switch (m_nState.load()) {
        case StatePausePending:
            // Only the wait on the graph now held ends its pause: a notice from the graph
            // a build has just replaced must not report the new one paused before its
            // first frame.
            if (bCurrent) {
                m_nState = StatePaused;
                // The picture rests on the frame the status line names.
                ShowRestFrame();
            }
            break;
        case StateRunning: {
            if (!bCurrent) {
                break;
            }
            m_nState = StatePaused;
            if (auto control = Control()) {
                control->Pause();
            }
            // A stream that ends before its expected last frame rests on the last one it
            // delivered, which the display gate may have passed over.
            ShowRestFrame();
            // A conversion run whose stream ended before its last expected frame ends here,
            // as it would have at that frame.
            const int32_t mode = m_nMode.load();
            if (bStreamEnded && !m_bRunEnding.load() &&
                (mode == ModeSequence || mode == ModeAvi || mode == ModeAverage)) {
                EndConversionRun(mode, {}, m_strPathName);
            }
            break;
        }
        default:
            break;
    }
}
