// Frame index and positioning on one video: how long the index takes to read from the
// packets, then one linear decode through the source (a hash of every frame) and random
// paused seeks compared with it, with the median and 95th percentile time per seek,
// and steps forward one frame at a time (Next) over the whole stream, then back (Prev)
// from the frames the cache kept. With --cold N: first one paused seek to frame N on a
// cache that is still empty, against decoding the frames up to N with the decoder
// alone (the same threads, no conversion) just before and just after it. Ends with the peak
// resident memory and the cache's budget and peak. Usage: frame_index_bench VIDEO [SEEKS]
// [--index-only | --cold N]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "engine/source/SDeliveredFrame.h"
#include "engine/source/SFrameSource.h"
#include "engine/source/SFrameCache.h"
#include "engine/source/SFrameDecoder.h"
#include "engine/index/SFrameIndex.h"
#include "engine/source/SFramePool.h"
#include "engine/media/SMediaFile.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The process's CPU time (all threads, user and system) in ms.
double CpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Frames 0..n decoded by the decoder alone, from the first key frame (ms).
double DecodeUpTo(const std::string& path, int64_t n) {
    std::string error;
    auto file = SMediaFile::Open(path, &error);
    int stream = 0;
    while (file && stream < file->StreamCount() &&
           file->Stream(stream).type != AVMEDIA_TYPE_VIDEO) {
        ++stream;
    }
    std::shared_ptr<SFrameIndex> index =
        file ? SFrameIndex::Build(file->Context(), stream, &error) : nullptr;
    auto decoder = index ? SFrameDecoder::Open(file, stream, &error) : nullptr;
    if (!decoder) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
        return -1;
    }
    decoder->UseIndex(index);
    const auto t = Clock::now();
    decoder->SeekFrame(0);
    for (int64_t i = 0; i <= n; ++i) {
        if (decoder->Next() != SFrameDecoder::EResult::Frame) {
            return -1;
        }
    }
    return Ms(Clock::now() - t);
}

class SHashing {
public:
    void Take(double time, SDeliveredFrame& frame) {
        const SPicture picture = frame.Converted();
        const uint8_t* buffer = picture.m_pRows;
        const size_t length = buffer ? picture.m_format.Bytes() : 0;
        uint64_t hash = 1469598103934665603ull;
        // Every 7th byte: enough to tell frames apart, cheap on 1080p.
        for (size_t i = 0; i < length; i += 7) {
            hash = (hash ^ buffer[i]) * 1099511628211ull;
        }
        std::lock_guard lock(m_mutex);
        m_frames.push_back({time, hash});
        m_changed.notify_all();
    }
    bool WaitBeyond(size_t seen) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30),
                                  [&] { return m_frames.size() > seen; });
    }
    std::vector<std::pair<double, uint64_t>> Frames() {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<double, uint64_t>> m_frames;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s VIDEO [SEEKS] [--index-only]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const int seeks = argc > 2 ? std::atoi(argv[2]) : 1000;
    const bool indexOnly = argc > 3 && std::strcmp(argv[3], "--index-only") == 0;
    const int64_t cold = argc > 4 && std::strcmp(argv[3], "--cold") == 0 ? std::atoll(argv[4]) : -1;

    // The index alone, on a file opened as the source opens it.
    std::string error;
    auto file = SMediaFile::Open(path, &error);
    if (!file) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    int stream = 0;
    while (stream < file->StreamCount() && file->Stream(stream).type != AVMEDIA_TYPE_VIDEO) {
        ++stream;
    }
    // The cost of reading every packet: neither the container's table nor a kept index.
    const auto t0 = Clock::now();
    auto index = SFrameIndex::Scan(file->Context(), stream, &error);
    const double indexMs = Ms(Clock::now() - t0);
    if (!index) {
        std::fprintf(stderr, "%s cannot be indexed: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    std::printf("index: %lld frames, %lld key frames, %.1f ms (%.3f s per 30000 frames)\n",
                static_cast<long long>(index->Count()),
                static_cast<long long>(index->Keys().size()), indexMs,
                indexMs / 1000.0 * 30000.0 / static_cast<double>(index->Count()));
    if (indexOnly) {
        return 0;
    }
    index.reset();
    file.reset();

    SSourceResult opened;
    std::shared_ptr<SFrameSource> source = SFrameSource::Open(path, &opened);
    if (!source) {
        std::fprintf(stderr, "%s\n", opened.m_strMessage.c_str());
        return 1;
    }
    const double frameTime = static_cast<double>(source->FrameTime());
    SHashing hashing;
    source->SetFrameCallback([&hashing](const SFrameStamp& stamp, SDeliveredFrame& frame) {
        hashing.Take(stamp.m_dSeconds, frame);
    });
    const int64_t count = source->FrameCount();

    const auto t1 = Clock::now();
    source->Run();
    std::promise<ESourceEnd> ended;
    source->Watch([&ended](ESourceEnd end) { ended.set_value(end); });
    ended.get_future().wait();
    source->Pause();
    const double linearMs = Ms(Clock::now() - t1);
    const auto linear = hashing.Frames();
    std::printf("linear decode: %zu frames of %lld in %.0f ms\n", linear.size(),
                static_cast<long long>(count), linearMs);
    if (static_cast<int64_t>(linear.size()) != count) {
        return 1;
    }

    // Positions the paused source on a frame; its time (ms), or -1 when no frame came.
    // A frame other than the one asked for counts in *wrong.
    auto seekTo = [&](int64_t target, int* wrong) {
        const size_t seen = hashing.Frames().size();
        const auto t = Clock::now();
        source->SeekFrame(target);
        if (!hashing.WaitBeyond(seen)) {
            std::fprintf(stderr, "no frame for %lld\n", static_cast<long long>(target));
            return -1.0;
        }
        const double ms = Ms(Clock::now() - t);
        const auto frame = hashing.Frames()[seen];
        const auto number = static_cast<int64_t>(frame.first * 1e7 / frameTime + 0.5);
        if (number != target || frame.second != linear[static_cast<size_t>(target)].second) {
            ++*wrong;
        }
        return ms;
    };
    auto report = [](const char* what, std::vector<double> values, int wrong) {
        if (values.empty()) {
            return;
        }
        std::sort(values.begin(), values.end());
        std::printf("%zu %s: %d mismatches; median %.1f ms, p95 %.1f ms each\n", values.size(),
                    what, wrong, values[values.size() / 2], values[values.size() * 95 / 100]);
    };

    if (cold >= 0 && cold < count) {
        // The cache is empty: the run kept nothing and no position was set since. The
        // paused source first faults in its frames' memory, as while a user looks at a
        // frame; that is timed on its own. The decoder alone goes before and after the
        // seek, so that a shared machine's load weighs on both sides alike.
        auto t = Clock::now();
        double cpu = CpuMs();
        while (SFramePool::PrefaultsDone() == 0 && Clock::now() - t < std::chrono::minutes(1)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::printf("memory faulted in while paused: %.0f ms, CPU %.0f ms%s\n",
                    Ms(Clock::now() - t), CpuMs() - cpu,
                    SFramePool::PrefaultsDone() == 0 ? " (not finished)" : "");
        cpu = CpuMs();
        const double before = DecodeUpTo(path, cold);
        double aloneCpu = CpuMs() - cpu;
        int wrong = 0;
        const long faults = MinorFaults();
        cpu = CpuMs();
        const double ms = seekTo(cold, &wrong);
        const double seekCpu = CpuMs() - cpu;
        const double perFrame =
            static_cast<double>(MinorFaults() - faults) / static_cast<double>(cold + 1);
        cpu = CpuMs();
        const double after = DecodeUpTo(path, cold);
        aloneCpu = (aloneCpu + CpuMs() - cpu) / 2;
        std::printf(
            "cold seek to %lld: %.1f ms (CPU %.0f ms), %d mismatches, %.0f page faults a "
            "frame; decoder alone up to it %.1f ms before, %.1f ms after (CPU %.0f ms); ratio "
            "%.2f (CPU %.2f)\n",
            static_cast<long long>(cold), ms, seekCpu, wrong, perFrame, before, after, aloneCpu,
            ms / ((before + after) / 2), seekCpu / aloneCpu);
    }

    std::mt19937 random(2024);
    std::vector<double> times;
    int mismatches = 0;
    for (int i = 0; i < seeks; ++i) {
        const double ms =
            seekTo(static_cast<int64_t>(random() % static_cast<uint32_t>(count)), &mismatches);
        if (ms < 0) {
            return 1;
        }
        times.push_back(ms);
    }
    report("random seeks", times, mismatches);

    // Next, one frame forward at a time, as the step command and a slider moving right do.
    const long faults = MinorFaults();
    std::vector<double> steps;
    int stepMismatches = 0;
    for (int64_t target = 0; target < count && seeks > 0; ++target) {
        const double ms = seekTo(target, &stepMismatches);
        if (ms < 0) {
            return 1;
        }
        if (target > 0) {
            steps.push_back(ms);
        }
    }
    report("steps forward (Next)", steps, stepMismatches);
    if (seeks > 0) {
        std::printf("page faults while stepping forward: %.0f per frame\n",
                    static_cast<double>(MinorFaults() - faults) / static_cast<double>(count));
    }

    // Prev, one frame back at a time, over what the steps forward left in the cache.
    std::vector<double> back;
    for (int64_t target = count - 2; target >= 0 && seeks > 0; --target) {
        const double ms = seekTo(target, &stepMismatches);
        if (ms < 0) {
            return 1;
        }
        back.push_back(ms);
    }
    report("steps back (Prev)", back, stepMismatches);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident %.0f MB; cache budget %.0f MB, its peak %.0f MB\n",
                static_cast<double>(usage.ru_maxrss) / 1024.0,
                static_cast<double>(SFrameCache::DefaultBudget()) / 1048576.0,
                static_cast<double>(SFrameCache::PeakBytes()) / 1048576.0);
    return mismatches == 0 && stepMismatches == 0 ? 0 : 1;
}
