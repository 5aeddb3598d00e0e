// The statistics of the open file's frames, as the document holds them for its host: measured
// in the background by the playback (SStatsTask), served here batch by batch on the UI
// thread, and forgotten with the file.
#include "engine/document/CQuorinDoc.h"
#include "engine/run/SPlayback.h"

std::shared_ptr<const SFrameIndex> CQuorinDoc::GetFrameIndex() const {
    const std::shared_ptr<SFrameSource> source = m_pPlayback ? m_pPlayback->Source() : nullptr;
    return source ? source->Index() : nullptr;
}

void CQuorinDoc::StartFrameStats() {
    SAnalysisHost* host = Host();
    if (m_pPlayback && host != nullptr && host->MeasuresFrames() && m_stats.empty() &&
        !m_bStatsDone) {
        m_pPlayback->MeasureFrames();
    }
}

void CQuorinDoc::OnStatsRows(const SStatsRows& rows) {
    m_statsStream = rows.m_stream;
    m_stats.insert(m_stats.end(), rows.m_rows.begin(), rows.m_rows.end());
    if (SAnalysisHost* host = Host()) {
        host->ShowFrameStats(m_stats, false);
    }
}

void CQuorinDoc::OnStatsEnded(const SStatsEnded& ended) {
    m_bStatsDone = ended.m_bComplete;
    if (SAnalysisHost* host = Host()) {
        host->ShowFrameStats(m_stats, m_bStatsDone);
    }
}

void CQuorinDoc::ForgetFrameStats() {
    // The view lets go of its copy when it shows the next file opening (ShowOpening).
    m_stats.clear();
    m_stats.shrink_to_fit();
    m_statsStream = SStatsStream{};
    m_bStatsDone = false;
}
