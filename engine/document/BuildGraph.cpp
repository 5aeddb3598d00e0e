#include <atomic>
#include <cstdint>
#include <string>

#include "engine/document/CQuorinDoc.h"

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

// Clears the building flag however the build ends.
struct SBuildingFlag {
    explicit SBuildingFlag(std::atomic<bool>& flag) : m_flag(flag) {}
    ~SBuildingFlag() { m_flag = false; }
    std::atomic<bool>& m_flag;
};

}  // namespace

void CQuorinDoc::BuildGraph() {
    BuildGraph(EBuildWatcher::Start);
}

std::shared_ptr<SFrameSource> CQuorinDoc::SourceForBuild(SSourceResult* result) {
    std::shared_ptr<SFrameSource> kept = Source();
    if (kept && !m_bOpenAfresh && kept->Path() == m_strPathName) {
        // A run, a mode switched off, a run ended, a rebuild: the open file and its index
        // serve again, from its first frame as when it opened.
        kept->Rewind();
        *result = {};
        return kept;
    }
    // Another file: the one open goes first (its frames and cache with it).
    InstallGraph(nullptr, nullptr, SBitmapInfoHeader{}, 0);
    kept.reset();
    m_bOpenAfresh = false;
    SAnalysisHost* host = Host();
    // A window never waits for a scan; the command line says what its run needs.
    const EIndexing indexing =
        host != nullptr && host->IndexesInBackground() ? EIndexing::Background : m_eIndexing;
    return SFrameSource::Open(m_strPathName, result, indexing);
}

bool CQuorinDoc::BuildGraph(EBuildWatcher watcher) {
    // One build at a time: a command served while a build waits for the user (a message
    // box) finds it in progress and builds nothing.
    if (m_bBuilding.exchange(true)) {
        return false;
    }
    SBuildingFlag building(m_bBuilding);
    // The install being replaced delivers nothing more from here on: a frame it prerolls
    // late must not count in the mode the caller has just set.
    m_gate.SetCurrent(0);
    m_nState = StateIdle;
    SAnalysisHost* host = Host();
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(m_graphLock);
        generation = ++m_nLastGeneration;
    }

    // A failed build holds no source: the one of an earlier build goes too.
    auto fail = [&](const std::string& message) {
        InstallGraph(nullptr, nullptr, SBitmapInfoHeader{}, 0);
        m_bOpenAfresh = true;
        m_bIndexing = false;
        m_nState = StateIdle;
        if (host) {
            host->MessageBox(message, EMessageKind::Error);
        }
        View([message](SAnalysisHost& ui) { ui.BuildEnded(false, message); });
        return false;
    };

    SSourceResult opened;
    std::shared_ptr<SFrameSource> source = SourceForBuild(&opened);
    if (!source) {
        return fail(WhyUnsupported(m_strPathName, opened.m_strMessage));
    }

    // Stream timing. Everything the frame callback reads is in place before Run.
    const SBitmapInfoHeader header = source->Header();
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
        return fail("Cannot tell the frame rate of " + m_strPathName + "!");
    }

    // What this install's frames are processed against, fixed for as long as it lasts.
    auto record = std::make_shared<SRunRecord>();
    record->m_strPathName = m_strPathName;
    record->m_strTitle = m_strTitle;
    record->m_bMxf = m_bMxf;
    record->m_bih = header;
    record->m_llFrameTime = frameTime;
    // Frames counted as they decode, or the index still read: the count is not known, so
    // a run goes on to the end of the stream (a range to its own last frame).
    record->m_llFrameCount =
        source->FramesCounted() || !source->IndexDone() ? kCountUnknown : frameCount;
    record->m_dFrameRate = rate;
    record->m_selection = m_selection;
    record->m_eStillCompression = m_eStillCompression;
    record->m_stillFormat = m_stillFormat;
    // Only a source that its caller runs at once (BuildAndRun) is installed for a run.
    record->m_nMode = watcher == EBuildWatcher::LeaveToCaller ? m_nMode.load() : ModeNone;
    OutputBasesFor(m_strPathName, m_strTitle, m_strOutputFolder, record->m_strOutputBase,
                   record->m_strAverageBase);

    // The frames of this install reach the document only while it is the current one.
    source->SetFrameCallback([this, generation, record](double sampleTime, SDeliveredFrame& frame) {
        DeliverFrame(generation, record, sampleTime, frame);
    });

    m_llFrameTime = frameTime;
    m_dFrameRate = rate;
    m_llDuration = duration;
    m_llFrameCount = frameCount;
    m_bIndexing = !source->IndexDone();
    m_llCurrentFrame = 0;

    const uint32_t interval = m_nMode.load() != ModeNone ? 500 : 33;
    const int indexing = source->IndexDone() ? -1 : source->IndexPercent();
    View([header, frameCount, interval, indexing](SAnalysisHost& ui) {
        ui.SetPictureFormat(header);
        ui.ResetDisplay();
        ui.SetSliderRange(static_cast<int32_t>(frameCount));
        ui.SetDisplayTimer(interval);
        ui.ShowIndexing(indexing);
    });
    m_hFrameEvent.Set();

    InstallGraph(source, record, header, generation);
    WatchIndexing(source);
    // A run over a range starts at its first frame: the frames before it are not decoded.
    const int64_t first = record->m_selection.First();
    if (record->m_nMode != ModeNone && first > 0 && source->Index() && source->IndexDone()) {
        (void)source->SeekFrame(first);
    }
    // Paused from stopped: the first frame is shown and held. (Run then Pause would let a
    // source whose first frames are already decoded deliver more than the first.)
    source->Pause();
    m_nState = StatePausePending;
    if (watcher == EBuildWatcher::Start) {
        StartCompletionWatcher();
    }
    View([](SAnalysisHost& ui) { ui.BuildEnded(true, {}); });
    return true;
}

void CQuorinDoc::WatchIndexing(const std::shared_ptr<SFrameSource>& source) {
    // As the build found it: a scan that has ended since is told by the notice below.
    if (!m_bIndexing) {
        return;
    }
    // The scan's thread only posts (a few hundred times at most: at each snapshot and each
    // percent); the UI thread reads the newest count and percentage when it serves one.
    auto notice = [this] { m_ui.PostToDoc(Host(), [](CQuorinDoc& doc) { doc.OnIndexGrown(); }); };
    source->WatchIndex(notice);
    // The scan may have grown or ended before the notice was in place.
    notice();
}

void CQuorinDoc::OnIndexGrown() {
    // Whichever build posted it, the source installed now is the one shown: a post of an
    // earlier build may be the last one to come.
    std::shared_ptr<SFrameSource> source = Source();
    if (!source || !source->Index()) {
        return;  // no index: the count is the build's
    }
    const bool done = source->IndexDone();
    const int64_t count = source->FrameCount();
    m_llFrameCount = count;
    m_llDuration = source->Duration();
    m_bIndexing = !done;
    const int indexing = done ? -1 : source->IndexPercent();
    View([count, indexing](SAnalysisHost& ui) {
        ui.SetSliderRange(static_cast<int32_t>(count));
        ui.ShowIndexing(indexing);
    });
}
