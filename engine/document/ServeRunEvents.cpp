// The events of the playback, served on the UI thread: the one place where work of a
// playback or run that is no longer current is dropped, and what each event does to the
// document and its view.
#include <cstdio>
#include <type_traits>

#include "engine/document/CQuorinDoc.h"
#include "engine/run/SPlayback.h"

namespace {

std::string FrameText(const char* format, int64_t index) {
    char text[64];
    std::snprintf(text, sizeof text, format, static_cast<int32_t>(index));
    return text;
}

}  // namespace

bool CQuorinDoc::ServesEvent(const SEventTag& tag, const SRunEvent& event) const {
    if (std::holds_alternative<SOpened>(event) || std::holds_alternative<SOpenFailed>(event)) {
        return m_nOpening != 0 && tag.m_nPlayback == m_nOpening;
    }
    if (std::holds_alternative<SIndexGrew>(event) || std::holds_alternative<SStatsRows>(event) ||
        std::holds_alternative<SStatsEnded>(event)) {
        return m_pPlayback && tag.m_nPlayback == m_pPlayback->Id();
    }
    // A run cut short says what it kept whenever its outputs are complete, which may be
    // long after another run took its place; it changes nothing else.
    if (const auto* ended = std::get_if<SRunEnded>(&event); ended && ended->m_bCutShort) {
        return true;
    }
    return m_nRun != 0 && tag.m_nRun == m_nRun && m_pPlayback &&
           tag.m_nPlayback == m_pPlayback->Id();
}

void CQuorinDoc::OnRunEvent(const SEventTag& tag, const SRunEvent& event) {
    if (!ServesEvent(tag, event)) {
        return;
    }
    std::visit(
        [this](const auto& served) {
            using T = std::decay_t<decltype(served)>;
            if constexpr (std::is_same_v<T, SOpened>) {
                OnOpened();
            } else if constexpr (std::is_same_v<T, SOpenFailed>) {
                m_nOpening = 0;
                FailBuild(served.m_bUnreadable ? served.m_strReason
                                               : "Unsupported media type!\n" + served.m_strReason);
            } else if constexpr (std::is_same_v<T, SFrameShown>) {
                OnFrameShown(served);
            } else if constexpr (std::is_same_v<T, SStreamEnded>) {
                OnAnalysisCompleted(served.m_eEnd, served.m_nWatch == m_nLatestWatch);
            } else if constexpr (std::is_same_v<T, SIndexGrew>) {
                OnIndexGrown();
            } else if constexpr (std::is_same_v<T, SSnapshotTaken>) {
                OnSnapshotTaken(served);
            } else if constexpr (std::is_same_v<T, SRunEnded>) {
                OnRunEnded(served);
            } else if constexpr (std::is_same_v<T, SStatsRows>) {
                OnStatsRows(served);
            } else if constexpr (std::is_same_v<T, SStatsEnded>) {
                OnStatsEnded(served);
            }
        },
        event);
}

void CQuorinDoc::OnFrameShown(const SFrameShown& shown) {
    SAnalysisHost* host = Host();
    // Frames come in delivery order, but a resting frame is posted from here and may
    // overtake a frame still on its way: an older frame changes nothing a newer one showed.
    if (shown.m_pPixels && shown.m_llSerial > m_llPictureSerial) {
        m_llPictureSerial = shown.m_llSerial;
        if (host != nullptr) {
            host->ShowFramePixels(SPicture{shown.m_format, shown.m_pPixels.get()});
        }
    }
    if (shown.m_llSerial <= m_llPositionSerial) {
        return;
    }
    m_llPositionSerial = shown.m_llSerial;
    const int64_t index = shown.m_stamp.m_llIndex;
    m_llCurrentFrame = index;
    if (IsConversionMode(m_nMode)) {
        m_nProcessed = shown.m_nProcessed;
    }
    // The step asked for has arrived, or the source runs on: steps go from the frame shown.
    if (m_llStepTarget >= 0 && (m_llStepTarget == index || shown.m_stamp.m_bRunning)) {
        m_llStepTarget = -1;
    }
    if (host != nullptr && !shown.m_bProgressOnly) {
        host->ShowFramePosition(static_cast<int32_t>(index));
        host->ShowFrameFacts(shown.m_facts);
    }
}

void CQuorinDoc::OnSnapshotTaken(const SSnapshotTaken& taken) {
    if (m_nMode == ModeSnapshot) {
        m_nMode = ModeNone;
    }
    // The run has held the source on the still's frame.
    if (taken.m_bStayHere && m_nState == StatePaused) {
        // Asked for at a position of a paused source: it stays there.
    } else if (m_nState == StateRunning) {
        // Its watch tells when the pause has come to rest.
        m_nState = StatePausePending;
    } else if (m_pPlayback) {
        // A frame that still came while a pause was on its way runs the source again.
        m_pPlayback->Run();
        m_nState = StateRunning;
        StartCompletionWatcher();
    }

    // The messages name the still's place as the snapshot had it.
    SRunRecordPtr record = m_pRecord;
    if (record && !m_snapshot.m_strOutputBase.empty() &&
        m_snapshot.m_strOutputBase != record->m_strOutputBase) {
        auto own = std::make_shared<SRunRecord>(*record);
        own->m_strOutputBase = m_snapshot.m_strOutputBase;
        record = std::move(own);
    }
    const bool bWritten = taken.m_strFailure.empty();
    SRunResult result;
    result.m_nMode = ModeSnapshot;
    result.m_nFrames = 1;
    result.m_nFilesWritten = bWritten ? 1 : 0;
    result.m_nFailures = bWritten ? 0 : 1;
    result.m_strFailure = taken.m_strFailure;
    // Said once the still is in place under its name, or that it failed.
    if (bWritten) {
        ShowRunMessage(FrameText("Processed frame %d -> ", taken.m_llIndex) + taken.m_strTitleName,
                       EMessageKind::Info, record, false);
    } else if (taken.m_bOtherFrame) {
        ShowRunMessage(taken.m_strFailure, EMessageKind::Error, record, false);
    } else {
        ShowRunMessage(
            FrameText("Frame %d could not be written: ", taken.m_llIndex) + taken.m_strFailure,
            EMessageKind::Error, record, false);
    }
    if (SAnalysisHost* host = Host()) {
        host->RunEnded(result);
    }
}

void CQuorinDoc::OnRunEnded(const SRunEnded& ended) {
    // A run cut short says what it kept before anything else happens; the end of a run
    // leaves the window usable while its message is read.
    for (const SRunMessage& message : ended.m_messages) {
        ShowRunMessage(message.m_strText, message.m_eKind, ended.m_pRecord, ended.m_bCutShort);
    }
    if (!ended.m_bCutShort) {
        // The mode goes off and the next build is made, after the messages.
        const int32_t mode = ended.m_result.m_nMode;
        if (m_bRebuildAfterRun) {
            SwitchModeOff(mode);
        } else if (m_nMode == mode) {
            m_nMode = ModeNone;
            if (SAnalysisHost* host = Host()) {
                host->EnableSlider(true);
            }
        }
    }
    if (SAnalysisHost* host = Host()) {
        host->RunEnded(ended.m_result);
    }
}
