// Runs the frame source over a clip to its end with a callback that only touches
// each frame, and prints the wall time of every run and the peak memory.
//   graph_run_bench CLIP [RUNS]
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/source/FilterGraph.h"

namespace {

// Each run wires a source, a sample grabber and a null renderer into a graph, lets it play out and
// counts the buffers the grabber hands over. The callback belongs to main, which makes a new one
// for every run, so counts start at zero; the graph gets only a raw pointer to it. Opening the
// clip and building the graph are part of the measured time, as well as the decoding.
class STouchingCallback : public ISampleGrabberCB {
public:
    HRESULT SampleCB(double, void*) override { return E_INVALIDARG; }
    HRESULT BufferCB(double, uint8_t* buffer, int32_t length) override {
        // Reads the two ends and the middle: for 300 bytes, offsets 0, 150 and 299.
        m_nSum += buffer[0] + buffer[length / 2] + buffer[length - 1];
        ++m_nFrames;
        return S_OK;
    }
    std::atomic<int> m_nFrames{0};
    std::atomic<unsigned> m_nSum{0};
};

// Builds the graph as the analysis document does and runs it to the end.
bool RunOnce(const std::string& path, STouchingCallback* callback) {
    std::shared_ptr<IGraphBuilder> graph;
    std::shared_ptr<IBaseFilter> grabberFilter, source, renderer;
    std::shared_ptr<ISampleGrabber> grabber;
    CreateFilterGraph(&graph);
    CreateSampleGrabber(&grabberFilter);
    QueryInterface(grabberFilter, &grabber);
    graph->AddFilter(grabberFilter, "SampleGrabber");
    SMediaType type;
    type.majortype = EMajorType::Video;
    type.subtype = ESubType::RGB24;
    type.formattype = EFormatType::VideoInfo;
    // Set before any pin is connected, so that the connection is negotiated for RGB24 video.
    grabber->SetMediaType(type);
    if (Failed(graph->AddSourceFilter(path, "Source", &source))) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return false;
    }
    // Starts as a failure, so a source without an output pin is reported as having no video.
    HRESULT hr = VFW_E_CANNOT_CONNECT;
    for (const auto& pin : source->EnumPins()) {
        // Input pins are skipped before hr is touched; the first output pin that connects ends the
        // search.
        if (pin->QueryDirection() == EPinDirection::Output &&
            Succeeded(hr = graph->Connect(pin, grabberFilter->EnumPins()[0]))) {
            break;
        }
    }
    if (Failed(hr)) {
        std::fprintf(stderr, "no video to decode in %s\n", path.c_str());
        return false;
    }
    CreateNullRenderer(&renderer);
    graph->AddFilter(renderer, "NullRenderer");
    graph->Connect(grabberFilter->EnumPins()[1], renderer->EnumPins()[0]);
    // Mode 1 selects BufferCB; SampleCB is not used.
    grabber->SetCallback(callback, 1);
    std::shared_ptr<IMediaControl> control;
    std::shared_ptr<IMediaEvent> event;
    QueryInterface(graph, &control);
    QueryInterface(graph, &event);
    control->Run();
    int32_t code = 0;
    event->WaitForCompletion(INFINITE_WAIT, &code);
    // Any other event code, such as an abort on error, makes the run fail.
    return code == EC_COMPLETE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CLIP [RUNS]\n", argv[0]);
        return 2;
    }
    // Zero, a negative number or text that is no number gives one run.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    for (int i = 0; i < runs; ++i) {
        STouchingCallback callback;
        auto begin = std::chrono::steady_clock::now();
        bool complete = RunOnce(argv[1], &callback);
        // Waits inside the timed span and while the callback still exists.
        WaitForReleasedGraphs();
        std::chrono::duration<double> wall = std::chrono::steady_clock::now() - begin;
        if (!complete) {
            return 1;
        }
        std::printf("run %d: %d frames in %.3f s\n", i + 1, callback.m_nFrames.load(),
                    wall.count());
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // The peak covers the whole process, so all runs together.
    std::printf("peak memory: %ld KiB\n", usage.ru_maxrss);
    return 0;
}
