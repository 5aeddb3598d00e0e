// Times a step back across a key frame after resting on the key frame: the user rests on
// the first frame of a GOP for a while, then presses Prev. Prints every step's time and
// the median (target: 30 ms or less at 1080p with a 2 s rest).
//   step_back_bench CLIP GOP [REST_MS]
// CLIP has a key frame every GOP frames; every key frame after the first is tried. Each step
// also gives the processor time the program took from the seek to the key frame to the
// frame before it (all threads): what the rest cost, whatever else the machine runs.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include "engine/source/FilterGraph.h"

namespace {

// Tells when a frame has come, and which.
class SWaitingCallback : public ISampleGrabberCB {
public:
    HRESULT SampleCB(double, void*) override { return E_INVALIDARG; }
    HRESULT BufferCB(double time, uint8_t*, int32_t) override {
        std::lock_guard lock(m_mutex);
        m_dTime = time;
        ++m_nFrames;
        m_changed.notify_all();
        return S_OK;
    }
    // Waits for the frame after the count given; its time (s), or -1 after 30 s.
    double WaitAfter(int frames) {
        std::unique_lock lock(m_mutex);
        const bool came =
            m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_nFrames > frames; });
        return came ? m_dTime : -1;
    }
    int Frames() {
        std::lock_guard lock(m_mutex);
        return m_nFrames;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_nFrames = 0;
    double m_dTime = 0;
};

struct SGraph {
    std::shared_ptr<IGraphBuilder> graph;
    std::shared_ptr<IBaseFilter> grabberFilter, source, renderer;
    std::shared_ptr<ISampleGrabber> grabber;
    std::shared_ptr<IMediaControl> control;
    std::shared_ptr<IMediaSeeking> seeking;
};

// Builds the graph as the analysis document does, paused, in frame positions.
bool Build(const std::string& path, SWaitingCallback* callback, SGraph& g) {
    CreateFilterGraph(&g.graph);
    CreateSampleGrabber(&g.grabberFilter);
    QueryInterface(g.grabberFilter, &g.grabber);
    g.graph->AddFilter(g.grabberFilter, "SampleGrabber");
    SMediaType type;
    type.majortype = EMajorType::Video;
    type.subtype = ESubType::RGB24;
    type.formattype = EFormatType::VideoInfo;
    g.grabber->SetMediaType(type);
    if (Failed(g.graph->AddSourceFilter(path, "Source", &g.source))) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return false;
    }
    HRESULT hr = VFW_E_CANNOT_CONNECT;
    for (const auto& pin : g.source->EnumPins()) {
        if (pin->QueryDirection() == EPinDirection::Output &&
            Succeeded(hr = g.graph->Connect(pin, g.grabberFilter->EnumPins()[0]))) {
            break;
        }
    }
    if (Failed(hr)) {
        std::fprintf(stderr, "no video to decode in %s\n", path.c_str());
        return false;
    }
    CreateNullRenderer(&g.renderer);
    g.graph->AddFilter(g.renderer, "NullRenderer");
    g.graph->Connect(g.grabberFilter->EnumPins()[1], g.renderer->EnumPins()[0]);
    g.grabber->SetCallback(callback, 1);
    QueryInterface(g.graph, &g.control);
    QueryInterface(g.graph, &g.seeking);
    if (g.seeking->SetTimeFormat(ETimeFormat::Frame) != S_OK) {
        std::fprintf(stderr, "%s has no frame positions\n", path.c_str());
        return false;
    }
    g.control->Pause();
    return true;
}

// The frame's time (s) after a seek to it, and how long it took (ms); -1 when it did not come.
double SeekMs(SGraph& g, SWaitingCallback& callback, int64_t frame) {
    const int before = callback.Frames();
    const auto begin = std::chrono::steady_clock::now();
    int64_t position = frame;
    g.seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, &position,
                            AM_SEEKING_NoPositioning);
    if (callback.WaitAfter(before) < 0) {
        return -1;
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
        .count();
}

// Seconds of processor time the program has taken so far, all its threads.
double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s CLIP GOP [REST_MS]\n", argv[0]);
        return 2;
    }
    const int64_t gop = std::max(1, std::atoi(argv[2]));
    const int restMs = argc > 3 ? std::atoi(argv[3]) : 2000;
    SWaitingCallback callback;
    SGraph g;
    if (!Build(argv[1], &callback, g)) {
        return 1;
    }
    callback.WaitAfter(0);  // the first frame of the pause
    int64_t frames = 0;
    g.seeking->GetDuration(&frames);
    std::vector<double> steps;
    std::vector<double> cpus;
    for (int64_t key = gop; key < frames; key += gop) {
        const double cpuBefore = CpuSeconds();
        if (SeekMs(g, callback, key) < 0) {
            std::fprintf(stderr, "frame %lld did not come\n", static_cast<long long>(key));
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(restMs));
        const double ms = SeekMs(g, callback, key - 1);
        if (ms < 0) {
            std::fprintf(stderr, "frame %lld did not come\n", static_cast<long long>(key - 1));
            return 1;
        }
        const double cpu = CpuSeconds() - cpuBefore;
        std::printf("%lld -> %lld after %d ms: %.1f ms (processor %.2f s)\n",
                    static_cast<long long>(key), static_cast<long long>(key - 1), restMs, ms, cpu);
        steps.push_back(ms);
        cpus.push_back(cpu);
    }
    if (steps.empty()) {
        std::fprintf(stderr, "the clip has no second GOP\n");
        return 1;
    }
    std::sort(steps.begin(), steps.end());
    std::sort(cpus.begin(), cpus.end());
    std::printf(
        "median step back across a key frame: %.1f ms (target <= 30); processor time "
        "from the seek to the step back: median %.2f s\n",
        steps[steps.size() / 2], cpus[cpus.size() / 2]);
    g.control->Stop();
    return 0;
}
