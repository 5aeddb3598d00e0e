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

#include "engine/source/SDeliveredFrame.h"
#include "engine/source/SFrameSource.h"

namespace {

// Tells when a frame has come, and which.
class SWaitingCallback {
public:
    // The frame is converted, as the view has it.
    void Take(double time, SDeliveredFrame& frame) {
        (void)frame.Converted();
        std::lock_guard lock(m_mutex);
        m_dTime = time;
        ++m_nFrames;
        m_changed.notify_all();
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

// Opens the source as the analysis document does, paused, in frame positions.
std::shared_ptr<SFrameSource> Open(const std::string& path, SWaitingCallback* callback) {
    SSourceResult result;
    std::shared_ptr<SFrameSource> source = SFrameSource::Open(path, &result);
    if (!source) {
        std::fprintf(stderr, "%s\n", result.m_strMessage.c_str());
        return nullptr;
    }
    if (!source->HasFramePositions()) {
        std::fprintf(stderr, "%s has no frame positions\n", path.c_str());
        return nullptr;
    }
    source->SetFrameCallback([callback](const SFrameStamp& stamp, SDeliveredFrame& frame) {
        callback->Take(stamp.m_dSeconds, frame);
    });
    source->Pause();
    return source;
}

// The frame's time (s) after a seek to it, and how long it took (ms); -1 when it did not come.
double SeekMs(SFrameSource& source, SWaitingCallback& callback, int64_t frame) {
    const int before = callback.Frames();
    const auto begin = std::chrono::steady_clock::now();
    source.SeekFrame(frame);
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
    std::shared_ptr<SFrameSource> source = Open(argv[1], &callback);
    if (!source) {
        return 1;
    }
    callback.WaitAfter(0);  // the first frame of the pause
    const int64_t frames = source->FrameCount();
    std::vector<double> steps;
    std::vector<double> cpus;
    for (int64_t key = gop; key < frames; key += gop) {
        const double cpuBefore = CpuSeconds();
        if (SeekMs(*source, callback, key) < 0) {
            std::fprintf(stderr, "frame %lld did not come\n", static_cast<long long>(key));
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(restMs));
        const double ms = SeekMs(*source, callback, key - 1);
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
    source->Stop();
    return 0;
}
