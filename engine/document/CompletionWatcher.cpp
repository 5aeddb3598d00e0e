#include <algorithm>

#include "engine/document/CQuorinDoc.h"

void CQuorinDoc::StartCompletionWatcher() {
    std::shared_ptr<SFrameSource> source;
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(m_graphLock);
        source = m_pSource;
        generation = m_nGeneration;
    }
    WatchSource(source, generation);
}

void CQuorinDoc::WatchSource(const std::shared_ptr<SFrameSource>& source, uint64_t generation) {
    if (!source) {
        return;
    }
    const uint64_t watch = ++m_nLatestWatch;
    // No thread waits: the source tells how the watch ended, from its streaming thread or
    // from the thread that paused or stopped it, and the notice only queues and posts.
    source->Watch(
        [this, generation, watch](ESourceEnd end) { NoteCompletion(generation, end, watch); });
}

void CQuorinDoc::NoteCompletion(uint64_t generation, ESourceEnd end, uint64_t watch) {
    {
        std::lock_guard<std::mutex> lock(m_completionLock);
        m_completions.push_back(SCompletion{generation, end, watch});
    }
    m_ui.PostToDoc(Host(), [](CQuorinDoc& doc) { doc.OnAnalysisCompleted(); });
}

void CQuorinDoc::OnAnalysisCompleted() {
    // Which watch this command reports. While running or pausing only the latest watch on
    // the install now held counts: a notice from an install that a build has since
    // replaced, or from the watch that ended the open's pause before a Start, must neither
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
            bStreamEnded = it->m_eEnd != ESourceEnd::Held;
            m_completions.erase(it);
        }
    }

    switch (m_nState.load()) {
        case StatePausePending:
            // Only the watch on the install now held ends its pause: a notice from the
            // install a build has just replaced must not report the new one paused before
            // its first frame.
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
            if (auto source = Source()) {
                source->Pause();
            }
            // A stream that ends before its expected last frame rests on the last one it
            // delivered, which the display gate may have passed over.
            ShowRestFrame();
            // A conversion run whose stream ended before its last expected frame ends here,
            // as it would have at that frame.
            const int32_t mode = m_nMode.load();
            if (bStreamEnded && !m_bRunEnding.load() && IsConversionMode(mode)) {
                EndConversionRun(mode, {}, m_strPathName);
            }
            break;
        }
        default:
            break;
    }
}
