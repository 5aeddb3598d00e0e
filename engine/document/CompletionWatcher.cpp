// The completion watch and command: a wait on the source (SPlayback::Watch) ends in an
// SStreamEnded event, which the document serves as its completion command.
#include <utility>

#include "engine/document/CQuorinDoc.h"
#include "engine/run/SPlayback.h"

void CQuorinDoc::StartCompletionWatcher() {
    if (m_pPlayback && m_nRun != 0) {
        m_pPlayback->Watch(++m_nLatestWatch);
    }
}

void CQuorinDoc::OnAnalysisCompleted(ESourceEnd end, bool bLatestWatch) {
    // While running or pausing only the latest watch counts: the watch that ended the
    // open's pause before a Start, or that saw a pause the source has since left, must
    // neither pause the run nor end a pause early.
    const bool bCounts =
        bLatestWatch || (m_nState != StateRunning && m_nState != StatePausePending);
    switch (m_nState) {
        case StatePausePending:
            if (bCounts) {
                m_nState = StatePaused;
                // The picture rests on the frame the status line names.
                if (m_pPlayback) {
                    m_pPlayback->ShowRestFrame();
                }
                // A snapshot asked for while running is that frame's.
                if (std::exchange(m_bSnapshotOnRest, false) && m_nMode == ModeSnapshot) {
                    m_nMode = ModeNone;
                    ConvertFrameAt(m_llCurrentFrame);
                }
            }
            break;
        case StateRunning: {
            if (!bCounts) {
                break;
            }
            m_nState = StatePaused;
            if (m_pPlayback) {
                m_pPlayback->Pause();
                // A stream that ends before its expected last frame rests on the last one
                // it delivered, which the display gate may have passed over.
                m_pPlayback->ShowRestFrame();
                // A conversion run whose stream ended before its last expected frame ends
                // here, as it would have at that frame (on the reaper; a run that has
                // ended already stays as it is).
                if (end != ESourceEnd::Held && IsConversionMode(m_nMode)) {
                    m_pPlayback->EndRunAfterStream();
                }
            }
            break;
        }
        default:
            break;
    }
}
