// Runs the frame source over a clip to its end with a callback that only touches
// each frame, and prints the wall time of every run and the peak memory.
//   source_run_bench CLIP [RUNS]
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <future>

#include "engine/source/SDeliveredFrame.h"
#include "engine/source/SFrameSource.h"

namespace {

struct STouchingCallback {
    void Touch(const uint8_t* buffer, int32_t length) {
        m_nSum += buffer[0] + buffer[length / 2] + buffer[length - 1];
        ++m_nFrames;
    }
    std::atomic<int> m_nFrames{0};
    std::atomic<unsigned> m_nSum{0};
};

// Opens the source as the analysis document does and runs it to the end.
bool RunOnce(const std::string& path, STouchingCallback* callback) {
    SSourceResult result;
    std::shared_ptr<SFrameSource> source = SFrameSource::Open(path, &result);
    if (!source) {
        std::fprintf(stderr, "%s\n", result.m_strMessage.c_str());
        return false;
    }
    source->SetFrameCallback([callback](const SFrameStamp&, SDeliveredFrame& frame) {
        if (const SPicture picture = frame.Converted(); !picture.Empty()) {
            callback->Touch(picture.m_pRows, static_cast<int32_t>(picture.m_format.Bytes()));
        }
    });
    source->Run();
    std::promise<ESourceEnd> ended;
    source->Watch([&ended](ESourceEnd end) { ended.set_value(end); });
    return ended.get_future().get() == ESourceEnd::Completed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CLIP [RUNS]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    for (int i = 0; i < runs; ++i) {
        STouchingCallback callback;
        auto begin = std::chrono::steady_clock::now();
        bool complete = RunOnce(argv[1], &callback);
        WaitForClosedSources();
        std::chrono::duration<double> wall = std::chrono::steady_clock::now() - begin;
        if (!complete) {
            return 1;
        }
        std::printf("run %d: %d frames in %.3f s\n", i + 1, callback.m_nFrames.load(),
                    wall.count());
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory: %ld KiB\n", usage.ru_maxrss);
    return 0;
}
