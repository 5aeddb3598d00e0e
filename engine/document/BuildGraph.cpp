// The build: a new run installed on the open file, after the file has been opened where it
// is not open yet. Opening happens on the playback's own thread; the build goes on when its
// SOpened or SOpenFailed is served.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "engine/document/CQuorinDoc.h"
#include "engine/document/SDocPort.h"
#include "engine/run/SPlayback.h"

namespace {

constexpr const char* kUnsupported = "Unsupported media type!";

// The fixed text, then the file and why it could not be read.
std::string WhyUnsupported(const std::string& path, std::string reason) {
    if (reason.empty()) {
        reason = "no video could be read from this file";
    }
    if (reason.find(path) == std::string::npos) {
        reason = path + ": " + reason;
    }
    return std::string(kUnsupported) + "\n" + reason;
}

}  // namespace

void CQuorinDoc::BuildGraph() {
    StartBuild(EAfterBuild::Watch);
}

void CQuorinDoc::StartBuild(EAfterBuild after) {
    // One build at a time: a command served while a build waits (for the file to open, or
    // for the user to close a message) finds it in progress and builds nothing.
    if (IsBuilding()) {
        return;
    }
    m_eBuilding = after;
    m_nState = StateIdle;
    // The run being replaced tells the document nothing more from here on.
    m_nRun = 0;
    if (m_pPlayback && !m_bOpenAfresh && m_pPlayback->Path() == m_strPathName &&
        m_pPlayback->Source()) {
        // A run, a mode switched off, a run ended, a rebuild: the open file and its index
        // serve again, from its first frame as when it opened.
        m_pPlayback->Rewind();
        CompleteBuild();
        return;
    }
    // Another file: the one open goes first (its frames and cache with it).
    ClosePlayback();
    m_bOpenAfresh = false;
    if (m_strPathName.empty()) {
        FailBuild(WhyUnsupported(m_strPathName, "no file is open"));
        return;
    }
    SAnalysisHost* host = Host();
    SOpenOptions options = m_openOptions;
    // A window never waits for a scan; the command line says what its run needs.
    if (host != nullptr && host->IndexesInBackground()) {
        options.m_eIndexing = EIndexing::Background;
    }
    m_nOpening = ++m_nLastId;
    m_pPlayback = SPlayback::Open(m_strPathName, options, m_nOpening, m_pPort);
    if (m_fnFrameHook) {
        m_pPlayback->SetFrameHook(m_fnFrameHook);
    }
    if (host != nullptr) {
        host->ShowOpening(m_strTitle);
    }
}

void CQuorinDoc::OnOpened() {
    m_nOpening = 0;
    CompleteBuild();
    StartFrameStats();
}

void CQuorinDoc::CompleteBuild() {
    const std::shared_ptr<SFrameSource> source = m_pPlayback ? m_pPlayback->Source() : nullptr;
    if (!source) {
        FailBuild(WhyUnsupported(m_strPathName, {}));
        return;
    }
    // Stream timing.
    const SPictureFormat format = source->Format();
    int64_t frameTime = source->FrameTime();
    const int64_t duration = source->Duration();
    int64_t frameCount = 0;
    double rate;
    if (source->HasFramePositions()) {
        frameCount = source->FrameCount();
        if (frameTime == 0 && frameCount > 0) {
            frameTime = duration / frameCount;
        }
        rate = frameTime > 0 ? 10000000.0 / static_cast<double>(frameTime) : 0.0;
    } else {
        rate = frameTime > 0 ? 10000000.0 / static_cast<double>(frameTime) : 0.0;
        const double frames = 0.5 + rate * static_cast<double>(duration) / 10000000.0;
        frameCount = frames < 9.2e18 ? static_cast<int64_t>(frames) : 0;
        rate = -rate;
    }
    if (frameTime <= 0) {
        // Neither the stream nor the frame count tells the frame rate: no index or
        // position could be worked out.
        FailBuild("Cannot tell the frame rate of " + m_strPathName + "!");
        return;
    }

    // What this run's frames are processed against, fixed for as long as it lasts.
    auto record = std::make_shared<SRunRecord>();
    record->m_strPathName = m_strPathName;
    record->m_strTitle = m_strTitle;
    record->m_bMxf = m_bMxf;
    record->m_bAsStored = !source->Autorotated();
    record->m_format = format;
    record->m_llFrameTime = frameTime;
    // Frames counted as they decode, or the index still read: the count is not known, so
    // a run goes on to the end of the stream (a range to its own last frame).
    record->m_llFrameCount =
        source->FramesCounted() || !source->IndexDone() ? kCountUnknown : frameCount;
    record->m_dFrameRate = rate;
    record->m_selection = m_selection;
    record->m_eStillCompression = m_eStillCompression;
    record->m_stillFormat = m_stillFormat;
    record->m_nMode = m_nMode;
    OutputBasesFor(m_strPathName, m_strTitle, m_strOutputFolder, record->m_strOutputBase,
                   record->m_strAverageBase);
    m_pRecord = record;

    m_llFrameTime = frameTime;
    m_dFrameRate = rate;
    m_llDuration = duration;
    m_llFrameCount = frameCount;
    m_bIndexing = !source->IndexDone();
    m_llCurrentFrame = 0;
    m_llStepTarget = -1;
    m_format = format;
    m_bPaced = false;
    const int64_t restAt = std::exchange(m_llRestAt, -1);

    if (SAnalysisHost* host = Host()) {
        host->SetPictureFormat(format);
        host->ResetDisplay();
        host->SetSliderRange(static_cast<int32_t>(frameCount));
        host->SetDisplayTimer(DisplayInterval());
        host->ShowIndexing(m_bIndexing ? source->IndexPercent() : -1);
    }

    m_nRun = ++m_nLastId;
    m_llPictureSerial = 0;
    m_llPositionSerial = 0;
    m_pPlayback->Install(m_nRun, record);
    if (m_nMode == ModeSnapshot) {
        m_pPlayback->ArmSnapshot(m_snapshot);  // still pending: the next frame is written
    }
    // A run over a range starts at its first frame: the frames before it are not decoded.
    const int64_t first = record->m_selection.First();
    if (record->m_nMode != ModeNone && first > 0 && source->Index() && source->IndexDone()) {
        (void)m_pPlayback->SeekFrame(first);
    }
    // A conversion switched off (or ended) rests where the analysis was before it.
    if (record->m_nMode == ModeNone && restAt > 0 && frameCount > 0) {
        m_llStepTarget = std::min(restAt, frameCount - 1);
        const int64_t position = SeekPosition(m_llStepTarget, rate, duration, frameCount);
        (void)(rate > 0 ? m_pPlayback->SeekFrame(position) : m_pPlayback->SeekTime(position));
    }
    // Paused from stopped: the first frame is shown and held. (Run then Pause would let a
    // source whose first frames are already decoded deliver more than the first.)
    m_pPlayback->Pause();
    m_nState = StatePausePending;

    const EAfterBuild after = m_eBuilding;
    m_eBuilding = EAfterBuild::None;
    switch (after) {
        case EAfterBuild::Rest:
            StartCompletionWatcher();
            m_nState = StatePaused;
            break;
        case EAfterBuild::RunNow:
            // The watch begins after Run, so that it neither sees the build's pause nor
            // leaves the run unwatched.
            m_nState = StateRunning;
            m_pPlayback->Run();
            StartCompletionWatcher();
            break;
        default:
            StartCompletionWatcher();
            break;
    }
    if (SAnalysisHost* host = Host()) {
        host->BuildEnded(true, {});
    }
}

void CQuorinDoc::FailBuild(const std::string& message) {
    m_eBuilding = EAfterBuild::None;
    m_llRestAt = -1;
    // Every build that fails is one that opened the file: nothing of it is left behind, nor
    // of the file before it. The window is as before any file was opened.
    ForgetFile();
    SAnalysisHost* host = Host();
    if (host != nullptr) {
        host->ClearPicture();
        host->ResetDisplay();
        host->SetSliderRange(0);
        host->EnableSlider(true);
        host->ShowIndexing(-1);
    }
    ShowMessage(message, EMessageKind::Error);
    if (host != nullptr) {
        host->BuildEnded(false, message);
    }
}

void CQuorinDoc::OnIndexGrown() {
    const std::shared_ptr<SFrameSource> source = m_pPlayback ? m_pPlayback->Source() : nullptr;
    if (!source || !source->Index() || IsBuilding()) {
        return;  // no index: the count is the build's
    }
    const bool done = source->IndexDone();
    m_llFrameCount = source->FrameCount();
    m_llDuration = source->Duration();
    m_bIndexing = !done;
    if (SAnalysisHost* host = Host()) {
        host->SetSliderRange(static_cast<int32_t>(m_llFrameCount));
        host->ShowIndexing(done ? -1 : source->IndexPercent());
    }
}
