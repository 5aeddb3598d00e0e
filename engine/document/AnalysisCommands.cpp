#include <algorithm>
#include <cmath>

#include "engine/document/CQuorinDoc.h"
#include "engine/run/SRunOutputs.h"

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
    const int32_t state = m_nState.load();
    const int32_t mode = m_nMode.load();
    SCommandState result;
    if (m_bBuilding.load()) {
        return result;  // nothing is enabled while a graph is being built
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
        default:
            return false;
    }
}

void CQuorinDoc::PrepareAnalysis() {
    m_pView = m_pAttachedView.load();
    if (m_strPathName.empty()) {
        return;
    }
    View([](SAnalysisHost& host) {
        host.ClearPicture();
        host.ResetDisplay();
    });
    if (BuildGraph(EBuildWatcher::Start)) {
        m_nState = StatePaused;
    }
}

void CQuorinDoc::OnAnalysisStart() {
    if (m_nState.load() == StatePaused) {
        if (auto source = Source()) {
            source->Run();
        }
        m_nState = StateRunning;
        StartCompletionWatcher();
        return;
    }
    BuildAndRun();
}

void CQuorinDoc::OnAnalysisPause() {
    auto source = Source();
    if (m_nState.load() == StateRunning) {
        if (source) {
            source->Pause();
        }
        m_nState = StatePausePending;
        return;
    }
    if (source) {
        source->Run();
    }
    m_nState = StateRunning;
    StartCompletionWatcher();
}

void CQuorinDoc::OnAnalysisStop() {
    auto source = Source();
    if (m_nState.load() == StateRunning) {
        if (source) {
            source->Stop();
            source->Pause();
        }
        m_nState = StateStopped;
    } else {
        if (source) {
            source->Stop();
        }
        m_nState = StateStopped;
        {
            std::lock_guard<std::mutex> lock(m_completionLock);
            m_completions.push_back(
                SCompletion{CurrentGeneration(), ESourceEnd::Held, m_nLatestWatch.load()});
        }
        m_ui.PostToDoc(Host(), [](CQuorinDoc& doc) { doc.OnAnalysisCompleted(); });
    }
    // The run's outputs end with it, cut short: the stills written stay, the AVI file of
    // part of the run and the sum are dropped.
    DetachOutputs(true);
}

void CQuorinDoc::OnConvertFrame() {
    m_bSnapshotHere = false;  // the window's snapshot pauses or runs the graph
    m_llSnapshotFrame = -1;   // and writes whichever frame comes next
    int32_t expected = ModeNone;
    m_nMode.compare_exchange_strong(expected, ModeSnapshot);
    OnAnalysisPause();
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
    if (m_nMode.load() == mode) {
        SwitchModeOff(mode);
        return;
    }
    // No frame of the install about to be replaced may reach the new run.
    m_gate.SetCurrent(0);
    m_nMode = mode;
    View([](SAnalysisHost& host) { host.EnableSlider(false); });
    // Whatever an earlier run left open ends here; this run writes into outputs of its own.
    DetachOutputs(true);
    if (bResetCounter) {
        m_nProcessed = 0;
    }
    BuildAndRun();
}

// The run starts right after the build: its watcher begins after Run, so that it neither
// sees the build's pause nor leaves the run unwatched.
void CQuorinDoc::BuildAndRun() {
    if (!BuildGraph(EBuildWatcher::LeaveToCaller)) {
        return;
    }
    m_nState = StateRunning;
    if (auto source = Source()) {
        source->Run();
    }
    StartCompletionWatcher();
}

void CQuorinDoc::SwitchModeOff(int32_t mode) {
    int32_t expected = mode;
    if (!m_nMode.compare_exchange_strong(expected, ModeNone)) {
        return;
    }
    View([](SAnalysisHost& host) { host.EnableSlider(true); });
    // At the end of a run its outputs are already taken; otherwise it is cut short here.
    DetachOutputs(true);
    BuildGraph(EBuildWatcher::Start);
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
    auto source = Source();
    if (!source || IsConversionMode(m_nMode.load())) {
        return;
    }
    // Set before the seek: the frame may arrive before the seek returns.
    m_llStepTarget = frame;
    const double rate = m_dFrameRate.load();
    const int64_t position = SeekPosition(frame, rate, m_llDuration.load(), m_llFrameCount.load());
    // Past the last frame nothing comes; the source completes, which its watch reports.
    if (rate > 0) {
        (void)source->SeekFrame(position);
    } else {
        (void)source->SeekTime(position);
    }
}

// Steps queue: while the frame a step asked for is still being decoded, the next step
// goes on from that frame, not from the one shown, so that no click is lost. At either
// end of the stream a step stays on the end frame.
int64_t CQuorinDoc::StepTarget(int64_t delta) const {
    const int64_t pending = m_llStepTarget.load();
    const int64_t base = pending >= 0 ? pending : m_llCurrentFrame.load();
    const int64_t last = m_llFrameCount.load() - 1;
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
    int32_t expected = ModeNone;
    if (!m_nMode.compare_exchange_strong(expected, ModeSnapshot)) {
        return;
    }
    m_bSnapshotHere = true;
    m_llSnapshotFrame = frame;
    SeekToFrame(frame);
}
