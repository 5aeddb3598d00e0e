#include <cmath>
#include <limits>

#include "engine/document/CQuorinDoc.h"
#include "engine/document/GraphSet.h"
#include "engine/source/SFilterGraph.h"

namespace {

// The first input pin of the filter, in its enumeration order.
HRESULT FindInputPin(const std::shared_ptr<IBaseFilter>& filter, std::shared_ptr<IPin>* pin) {
    for (const auto& candidate : filter->EnumPins()) {
        if (candidate && candidate->QueryDirection() == EPinDirection::Input) {
            *pin = candidate;
            return S_OK;
        }
    }
    return E_FAIL;
}

// Connects the first output pin of upstream that connects to the first input pin of
// downstream. S_OK when upstream has no output pin at all (the format test finds that).
HRESULT ConnectFilters(const std::shared_ptr<IGraphBuilder>& graph,
                       const std::shared_ptr<IBaseFilter>& upstream,
                       const std::shared_ptr<IBaseFilter>& downstream) {
    std::shared_ptr<IPin> input;
    HRESULT hr = FindInputPin(downstream, &input);
    if (Failed(hr)) {
        return hr;
    }
    hr = S_OK;
    for (const auto& pin : upstream->EnumPins()) {
        if (pin && pin->QueryDirection() == EPinDirection::Output) {
            hr = graph->Connect(pin, input);
            if (Succeeded(hr)) {
                break;
            }
        }
    }
    return hr;
}

constexpr const char* kCreateFailed = "Failed creating DirectShow objects!";
constexpr const char* kUnsupported = "Unsupported media type!";
constexpr const char* kNoVideo = "No video stream found!";

// The fixed text, then the file and why FFmpeg would not read it.
std::string WhyUnsupported(const std::string& path, const std::shared_ptr<IGraphBuilder>& graph) {
    auto filterGraph = std::dynamic_pointer_cast<SFilterGraph>(graph);
    std::string reason = filterGraph ? filterGraph->LastError() : std::string();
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

bool CQuorinDoc::BuildGraph(EBuildWatcher watcher) {
    // One build at a time: a command served while a build waits for the user (a message
    // box) finds it in progress and builds nothing.
    if (m_bBuilding.exchange(true)) {
        return false;
    }
    SBuildingFlag building(m_bBuilding);
    // The graph being replaced delivers nothing more from here on: a frame it prerolls late
    // must not count in the mode the caller has just set.
    m_gate.SetCurrent(0);
    m_nState = StateIdle;
    SAnalysisHost* host = Host();
    SGraphSet graph;
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(m_graphLock);
        generation = ++m_nLastGeneration;
    }

    // A failed build holds no graph: what it made is dropped with `graph`, and the graph
    // of an earlier build goes too (stopped, so that it delivers nothing more).
    auto fail = [&](const std::string& message) {
        graph = SGraphSet{};
        SGraphSet none;
        InstallGraph(none, 0);
        none = SGraphSet{};
        m_nState = StateIdle;
        if (host) {
            host->MessageBox(message, EMessageKind::Error);
        }
        View([message](SAnalysisHost& ui) { ui.BuildEnded(false, message); });
        return false;
    };

    if (Failed(CreateFilterGraph(&graph.m_pGraph)) || !graph.m_pGraph) {
        return fail(kCreateFailed);
    }
    if (Failed(CreateSampleGrabber(&graph.m_pGrabberFilter)) || !graph.m_pGrabberFilter ||
        Failed(QueryInterface(graph.m_pGrabberFilter, &graph.m_pGrabber))) {
        return fail(kCreateFailed);
    }
    graph.m_pGraph->AddFilter(graph.m_pGrabberFilter, "SampleGrabber");

    SMediaType wanted;
    wanted.majortype = EMajorType::Video;
    wanted.subtype = ESubType::RGB24;
    wanted.formattype = EFormatType::VideoInfo;
    graph.m_pGrabber->SetMediaType(wanted);

    if (Failed(graph.m_pGraph->AddSourceFilter(m_strPathName, "Source", &graph.m_pSource)) ||
        !graph.m_pSource) {
        return fail(WhyUnsupported(m_strPathName, graph.m_pGraph));
    }
    if (Failed(ConnectFilters(graph.m_pGraph, graph.m_pSource, graph.m_pGrabberFilter))) {
        return fail(WhyUnsupported(m_strPathName, graph.m_pGraph));
    }
    if (Failed(CreateNullRenderer(&graph.m_pNullRenderer)) || !graph.m_pNullRenderer) {
        return fail(kCreateFailed);
    }
    graph.m_pGraph->AddFilter(graph.m_pNullRenderer, "NullRenderer");
    ConnectFilters(graph.m_pGraph, graph.m_pGrabberFilter, graph.m_pNullRenderer);

    if (Failed(QueryInterface(graph.m_pGraph, &graph.m_pMediaFilter)) ||
        Failed(QueryInterface(graph.m_pGraph, &graph.m_pControl)) ||
        Failed(QueryInterface(graph.m_pGraph, &graph.m_pEvent)) ||
        Failed(QueryInterface(graph.m_pGraph, &graph.m_pSeeking))) {
        return fail(kCreateFailed);
    }
    graph.m_pMediaFilter->SetSyncSource(nullptr);

    SMediaType connected{};
    graph.m_pGrabber->GetConnectedMediaType(&connected);
    if (connected.formattype != EFormatType::VideoInfo) {
        return fail(kNoVideo);
    }

    // Stream timing. Everything the frame callback reads is in place before Run.
    graph.m_bih = connected.videoInfo.bmiHeader;
    int64_t frameTime = connected.videoInfo.AvgTimePerFrame;
    int64_t duration = 0;
    int64_t frameCount = 0;
    graph.m_pSeeking->GetDuration(&duration);
    double rate;
    if (graph.m_pSeeking->IsFormatSupported(ETimeFormat::Frame) == S_OK) {
        graph.m_pSeeking->SetTimeFormat(ETimeFormat::Frame);
        graph.m_pSeeking->GetDuration(&frameCount);
        if (frameTime == 0 && frameCount > 0) {
            frameTime = duration / frameCount;
        }
        rate = frameTime > 0 ? 10000000.0 / static_cast<double>(frameTime) : 0.0;
    } else {
        graph.m_pSeeking->SetTimeFormat(ETimeFormat::MediaTime);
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

    // What this graph's frames are processed against, fixed for as long as it is installed.
    auto record = std::make_shared<SRunRecord>();
    record->m_strPathName = m_strPathName;
    record->m_strTitle = m_strTitle;
    record->m_bMxf = m_bMxf;
    record->m_bih = graph.m_bih;
    record->m_llFrameTime = frameTime;
    record->m_llFrameCount = frameCount;
    record->m_dFrameRate = rate;
    record->m_selection = m_selection;
    record->m_eStillCompression = m_eStillCompression;
    record->m_stillFormat = m_stillFormat;
    // Only a graph that its caller runs at once (BuildAndRun) is built for a run.
    record->m_nMode = watcher == EBuildWatcher::LeaveToCaller ? m_nMode.load() : ModeNone;
    OutputBasesFor(m_strPathName, m_strTitle, m_strOutputFolder, record->m_strOutputBase,
                   record->m_strAverageBase);
    graph.m_pRecord = record;

    // The callback of this graph forwards frames only while the graph is the current one.
    SGraphCallback* callback;
    {
        std::lock_guard<std::mutex> lock(m_graphLock);
        m_callbacks.push_back(
            std::make_unique<SGraphCallback>(&m_gate, generation, &m_adapter, graph.m_pRecord));
        callback = m_callbacks.back().get();
    }
    graph.m_pGrabber->SetCallback(callback, 1);
    graph.m_pGrabber->SetBufferSamples(true);

    m_llFrameTime = frameTime;
    m_dFrameRate = rate;
    m_llDuration = duration;
    m_llFrameCount = frameCount;
    m_llCurrentFrame = 0;

    const SBitmapInfoHeader header = graph.m_bih;
    const uint32_t interval = m_nMode.load() != ModeNone ? 500 : 33;
    View([header, frameCount, interval](SAnalysisHost& ui) {
        ui.SetPictureFormat(header);
        ui.ResetDisplay();
        ui.SetSliderRange(static_cast<int32_t>(frameCount));
        ui.SetDisplayTimer(interval);
    });
    m_hFrameEvent.Set();

    std::shared_ptr<IMediaControl> control = graph.m_pControl;
    InstallGraph(graph, generation);
    graph = SGraphSet{};  // the replaced graph, stopped, goes here

    control->Run();
    control->Pause();
    m_nState = StatePausePending;
    if (watcher == EBuildWatcher::Start) {
        StartCompletionWatcher();
    }
    View([](SAnalysisHost& ui) { ui.BuildEnded(true, {}); });
    return true;
}
