#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/document/CQuorinDoc.h"
#include "engine/run/SPlayback.h"

namespace {

bool IsIdleOrPaused(int32_t state) {
    return state == StateIdle || state == StatePaused;
}

bool IsRunningOrPaused(int32_t state) {
    return state == StateRunning || state == StatePaused;
}

// A double rounded toward zero into 64 bits; values out of range give the nearest end.
int64_t TruncateToInt64(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= 9.2233720368547758e18) {
        return INT64_MAX;
    }
    if (value <= -9.2233720368547758e18) {
        return INT64_MIN;
    }
    return static_cast<int64_t>(value);
}

}  // namespace

SCommandState CQuorinDoc::GetCommandState(int32_t commandId) const {
    const int32_t state = m_nState;
    const int32_t mode = m_nMode;
    SCommandState result;
    if (IsBuilding()) {
        return result;  // nothing is enabled while a build is in progress
    }
    auto modeRule = [&](int32_t own) {
        result.m_bEnabled = IsIdleOrPaused(state);
        if (result.m_bEnabled) {
            result.m_nCheck = mode == own ? SCommandState::Checked : SCommandState::Unchecked;
        }
    };
    switch (commandId) {
        case ID_ANALYSIS_START:
            result.m_bEnabled = IsIdleOrPaused(state);
            break;
        case ID_FRAME_PREV:
        case ID_FRAME_NEXT:
            result.m_bEnabled = IsIdleOrPaused(state) && !IsConversionMode(mode);
            break;
        case ID_ANALYSIS_PAUSE:
        case ID_ANALYSIS_STOP:
            result.m_bEnabled = IsRunningOrPaused(state);
            break;
        case ID_CONVERT_FRAME:
            result.m_bEnabled = mode == ModeNone && IsRunningOrPaused(state);
            break;
        case ID_ANALYSIS_PLAY:
            result.m_bEnabled = mode == ModeNone && IsRunningOrPaused(state) && m_llFrameCount > 0;
            break;
        case ID_CONVERT_SEQUENCE:
            modeRule(ModeSequence);
            break;
        case ID_CONVERT_AVI:
            modeRule(ModeAvi);
            break;
        case ID_AVERAGE_SEQUENCE:
            modeRule(ModeAverage);
            break;
        default:
            break;
    }
    return result;
}

bool CQuorinDoc::OnCommand(int32_t commandId) {
    switch (commandId) {
        case ID_ANALYSIS_START:
            OnAnalysisStart();
            return true;
        case ID_ANALYSIS_PAUSE:
            OnAnalysisPause();
            return true;
        case ID_ANALYSIS_STOP:
            OnAnalysisStop();
            return true;
        case ID_CONVERT_FRAME:
            OnConvertFrame();
            return true;
        case ID_CONVERT_SEQUENCE:
            OnConvertSequence();
            return true;
        case ID_CONVERT_AVI:
            OnConvertAvi();
            return true;
        case ID_AVERAGE_SEQUENCE:
            OnAverageSequence();
            return true;
        case ID_FRAME_PREV:
            OnFramePrev();
            return true;
        case ID_FRAME_NEXT:
            OnFrameNext();
            return true;
        case ID_ANALYSIS_PLAY:
            OnAnalysisPlay();
            return true;
        default:
            return false;
    }
}

void CQuorinDoc::PrepareAnalysis() {
    m_pView = m_pAttachedView;
    if (m_strPathName.empty()) {
        return;
    }
    if (SAnalysisHost* host = Host()) {
        host->ClearPicture();
        host->ResetDisplay();
    }
    StartBuild(EAfterBuild::Rest);
}

uint32_t CQuorinDoc::DisplayInterval() const {
    if (m_nMode != ModeNone) {
        return 500;
    }
    if (!m_bPaced) {
        return 33;
    }
    // Ticks twice a frame, so that each frame finds one since the frame before; never
    // slower than in preview.
    const int64_t half = m_llFrameTime / 20000;
    return static_cast<uint32_t>(std::clamp<int64_t>(half, 5, 33));
}

void CQuorinDoc::OnAnalysisStart() {
    // Start runs flat out, as fast as the frames decode.
    if (m_bPaced) {
        m_bPaced = false;
        if (SAnalysisHost* host = Host()) {
            host->SetDisplayTimer(DisplayInterval());
        }
    }
    if (m_nState == StatePaused && m_pPlayback) {
        m_pPlayback->Run();
        m_nState = StateRunning;
        StartCompletionWatcher();
        return;
    }
    BuildAndRun();
}

void CQuorinDoc::OnAnalysisPause() {
    if (m_nState == StateRunning) {
        if (m_pPlayback) {
            m_pPlayback->Pause();
        }
        m_nState = StatePausePending;
        return;
    }
    // Resumes as it ran: at the file's rate after Play, else flat out.
    if (m_pPlayback) {
        m_pPlayback->Run(m_bPaced);
    }
    m_nState = StateRunning;
    StartCompletionWatcher();
}

void CQuorinDoc::OnAnalysisPlay() {
    if (m_nState == StateRunning) {
        OnAnalysisPause();
        return;
    }
    if (m_nState != StatePaused || m_nMode != ModeNone || !m_pPlayback) {
        return;
    }
    // Played to the end, it plays again from the start.
    const int64_t at = m_llStepTarget >= 0 ? m_llStepTarget : m_llCurrentFrame;
    if (m_llFrameCount > 0 && at >= m_llFrameCount - 1) {
        SeekToFrame(0);
    }
    m_bPaced = true;
    if (SAnalysisHost* host = Host()) {
        host->SetDisplayTimer(DisplayInterval());
    }
    m_pPlayback->Run(true);
    m_nState = StateRunning;
    StartCompletionWatcher();
}

void CQuorinDoc::OnAnalysisStop() {
    if (m_bSnapshotOnRest) {
        // Stopped before the pause came to rest: no still.
        m_bSnapshotOnRest = false;
        m_nMode = ModeNone;
    }
    if (m_pPlayback) {
        m_pPlayback->Stop();
        // The run's outputs end with it, cut short: the stills written stay, the AVI file of
        // part of the run and the sum are dropped (on the reaper, never here).
        m_pPlayback->CutShort();
    }
    if (m_nState == StateRunning) {
        if (m_pPlayback) {
            m_pPlayback->Pause();
        }
        m_nState = StateStopped;
        m_bPaced = false;
        return;
    }
    m_nState = StateStopped;
    m_bPaced = false;
    // The watch of a source that is not running ends at once: its completion command
    // changes nothing in StateStopped.
    StartCompletionWatcher();
}

void CQuorinDoc::OnConvertFrame() {
    // The still is the frame on the screen, under its own index: the one shown (or the
    // one a step on its way goes to), never the next one to decode. Running, the source
    // pauses first and the still is the frame it rests on, which the picture then shows.
    if (m_nMode != ModeNone || !m_pPlayback) {
        return;
    }
    if (m_nState == StateRunning) {
        m_nMode = ModeSnapshot;
        m_bSnapshotOnRest = true;
        OnAnalysisPause();
        return;
    }
    if (m_nState == StatePaused) {
        ConvertFrameAt(m_llStepTarget >= 0 ? m_llStepTarget : m_llCurrentFrame);
    }
}

void CQuorinDoc::OnConvertSequence() {
    ToggleMode(ModeSequence, true);
}

void CQuorinDoc::OnConvertAvi() {
    ToggleMode(ModeAvi, false);
}

void CQuorinDoc::OnAverageSequence() {
    ToggleMode(ModeAverage, true);
}

void CQuorinDoc::ToggleMode(int32_t mode, bool bResetCounter) {
    if (m_nMode == mode) {
        SwitchModeOff(mode);
        return;
    }
    // The frame shown now is where the view comes back to once the mode goes off.
    if (!IsConversionMode(m_nMode)) {
        m_llResumeFrame = m_llStepTarget >= 0 ? m_llStepTarget : m_llCurrentFrame;
    }
    m_nMode = mode;
    if (SAnalysisHost* host = Host()) {
        host->EnableSlider(false);
    }
    if (bResetCounter) {
        m_nProcessed = 0;
    }
    // Whatever an earlier run left open is cut short by the build, which installs a run
    // with outputs of its own.
    BuildAndRun();
}

// The run starts right after the build: its watcher begins after Run, so that it neither
// sees the build's pause nor leaves the run unwatched.
void CQuorinDoc::BuildAndRun() {
    StartBuild(EAfterBuild::RunNow);
}

void CQuorinDoc::SwitchModeOff(int32_t mode) {
    if (m_nMode != mode) {
        return;
    }
    m_nMode = ModeNone;
    if (SAnalysisHost* host = Host()) {
        host->EnableSlider(true);
    }
    // The analysis rests on the frame it was on before the conversion, not the first.
    m_llRestAt = std::exchange(m_llResumeFrame, -1);
    // At the end of a run its outputs are already ended; otherwise the build cuts it short.
    BuildGraph();
}

int64_t CQuorinDoc::SeekPosition(int64_t frame, double frameRate, int64_t duration,
                                 int64_t frameCount) {
    if (frameRate > 0) {
        return frame;
    }
    if (frameCount == 0) {
        return 0;
    }
    // The product wraps as 64-bit arithmetic does rather than overflowing.
    const int64_t product =
        static_cast<int64_t>(static_cast<uint64_t>(frame) * static_cast<uint64_t>(duration));
    return TruncateToInt64(static_cast<double>(product) / static_cast<double>(frameCount) + 0.5);
}

void CQuorinDoc::SeekToFrame(int64_t frame) {
    // A conversion run takes every frame once, in order, from its start: a step or a seek
    // while it is paused would feed it frames twice or out of order, so it has none.
    if (!m_pPlayback || m_nRun == 0 || IsConversionMode(m_nMode)) {
        return;
    }
    m_llStepTarget = frame;
    const int64_t position = SeekPosition(frame, m_dFrameRate, m_llDuration, m_llFrameCount);
    // Past the last frame nothing comes; the source completes, which its watch reports.
    if (m_dFrameRate > 0) {
        (void)m_pPlayback->SeekFrame(position);
    } else {
        (void)m_pPlayback->SeekTime(position);
    }
}

// Steps queue: while the frame a step asked for is still being decoded, the next step
// goes on from that frame, not from the one shown, so that no click is lost. At either
// end of the stream a step stays on the end frame.
int64_t CQuorinDoc::StepTarget(int64_t delta) const {
    const int64_t base = m_llStepTarget >= 0 ? m_llStepTarget : m_llCurrentFrame;
    const int64_t last = m_llFrameCount - 1;
    return std::clamp<int64_t>(base + delta, 0, std::max<int64_t>(last, 0));
}

// Our frame source delivers exactly the frame asked for, in both time formats and for
// every container, so a step is one frame either way.
void CQuorinDoc::OnFramePrev() {
    SeekToFrame(StepTarget(-1));
}

void CQuorinDoc::OnFrameNext() {
    SeekToFrame(StepTarget(+1));
}

void CQuorinDoc::ConvertFrameAt(int64_t frame) {
    if (m_nMode != ModeNone || !m_pPlayback) {
        return;
    }
    m_nMode = ModeSnapshot;
    m_snapshot = SSnapshotRequest{};
    m_snapshot.m_format = m_stillFormat;
    // The settings as they are now, whichever run writes it.
    std::string averageBase;
    OutputBasesFor(m_strPathName, m_strTitle, m_strOutputFolder, m_snapshot.m_strOutputBase,
                   averageBase);
    m_snapshot.m_eCompression = m_eStillCompression;
    m_snapshot.m_llTarget = frame;
    m_snapshot.m_bStayHere = true;
    m_pPlayback->ArmSnapshot(m_snapshot);
    SeekToFrame(frame);
}
