// The slice runner runs every slice a codec hands it once, with its own argument, keeps each
// result, and on the next picture starts with the slice that took longest on the last.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "output/SSliceRunner.h"

namespace {

constexpr int kSlices = 12;
constexpr int kLongSlice = 9;

struct SSliceLog {
    std::atomic<int> nStarted{0};
    std::atomic<int> nFinished{0};
    std::vector<std::atomic<int>> vRuns = std::vector<std::atomic<int>>(kSlices);
    std::vector<std::atomic<int>> vStartedAs = std::vector<std::atomic<int>>(kSlices);
};

// What a codec hands over for each slice, spaced apart as a codec's own structures are.
struct SSliceArg {
    int nSlice;
    SSliceLog* pLog;
    char padding[48];
};

// The long slice is long by construction: it ends only after every other slice of the
// picture has, and a little later still, however the threads were scheduled.
int CodeSlice(AVCodecContext*, void* pArg) {
    const SSliceArg& arg = *static_cast<SSliceArg*>(pArg);
    SSliceLog& log = *arg.pLog;
    log.vStartedAs[arg.nSlice] = log.nStarted++;
    ++log.vRuns[arg.nSlice];
    if (arg.nSlice == kLongSlice) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (log.nFinished < kSlices - 1 && std::chrono::steady_clock::now() < limit) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else {
        ++log.nFinished;
    }
    return 100 + arg.nSlice;
}

TEST(SliceRunner, RunsEverySliceOnceAndTheLongestFirst) {
    AVCodecContext* pContext = avcodec_alloc_context3(nullptr);
    ASSERT_NE(pContext, nullptr);
    SSliceRunner runner(1);
    runner.Attach(pContext);
    SSliceLog log;
    std::vector<SSliceArg> vArgs(kSlices);
    for (int i = 0; i < kSlices; ++i) {
        vArgs[i] = {i, &log, {}};
    }

    std::vector<int> vResults(kSlices, -1);
    EXPECT_EQ(pContext->execute(pContext, CodeSlice, vArgs.data(), vResults.data(), kSlices,
                                sizeof(SSliceArg)),
              0);
    for (int i = 0; i < kSlices; ++i) {
        EXPECT_EQ(log.vRuns[i], 1) << "slice " << i;
        EXPECT_EQ(vResults[i], 100 + i) << "slice " << i;
    }
    EXPECT_GT(log.vStartedAs[kLongSlice], 1);  // the first picture takes them in order

    // FFV1 asks for no results.
    log.nStarted = 0;
    log.nFinished = 0;
    EXPECT_EQ(
        pContext->execute(pContext, CodeSlice, vArgs.data(), nullptr, kSlices, sizeof(SSliceArg)),
        0);
    for (int i = 0; i < kSlices; ++i) {
        EXPECT_EQ(log.vRuns[i], 2) << "slice " << i;
    }
    // Two threads take the first two slices of the order at once.
    EXPECT_LE(log.vStartedAs[kLongSlice], 1);
    avcodec_free_context(&pContext);
}

}  // namespace
