// The inputs that once crashed, hung or stalled the program (tests/fuzz/regressions: files
// made by hand and the broken-file corpus as the fuzz stage keeps it), replayed as ordinary
// tests, so that the sanitizer builds run them too and not only the fuzz stage: through the
// frame index and the frame source, and the hand-made ones through molvane-cli. Every wait
// ends within 10 s.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "engine/index/SFrameIndex.h"
#include "tests/common/TestClips.h"
#include "tests/engine/support/SourceTestHarness.h"
#include "tests/robust/support/ChildRun.h"
#include "tests/robust/support/RobustChecks.h"

namespace fs = std::filesystem;

namespace {

constexpr auto kLimit = std::chrono::seconds(10);

std::vector<std::string> RegressionInputs() {
    std::vector<std::string> paths;
    for (const auto& entry : fs::directory_iterator(MOLVANE_REGRESSIONS_DIR)) {
        paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The watch's end, or nullopt when it does not come within the limit.
std::optional<ESourceEnd> EndOf(const std::shared_future<ESourceEnd>& watch) {
    if (watch.wait_for(kLimit) != std::future_status::ready) {
        return std::nullopt;
    }
    return watch.get();
}

TEST(RegressionInputs, IndexedWithoutHarm) {
    for (const std::string& path : RegressionInputs()) {
        SCOPED_TRACE(path);
        std::string error;
        auto file = SMediaFile::Open(path, &error);
        if (!file) {
            continue;
        }
        for (int stream = 0; stream < file->StreamCount(); ++stream) {
            if (file->Stream(stream).type == AVMEDIA_TYPE_VIDEO) {
                // The container's tables (MXF index segments, MP4 sample tables) are read
                // here, a scan where they do not do.
                SFrameIndex::Build(file->Context(), stream, &error);
                break;
            }
        }
    }
}

// Opened as the programs open it: the first frame or the end, a position in the middle, and
// a run to the end each end, and a file that cannot be used is refused naming itself.
TEST(RegressionInputs, EveryWaitOfTheSourceEnds) {
    for (const std::string& path : RegressionInputs()) {
        SCOPED_TRACE(path);
        SFrameRecorder recorder;
        STestSource source;
        if (source.Build(path, &recorder) != ESourceResult::Ok) {
            EXPECT_NE(source.strError.find(fs::path(path).filename().string()), std::string::npos)
                << source.strError;
            continue;
        }
        SFrameSource& opened = *source.pSource;
        opened.Pause();
        EXPECT_TRUE(EndOf(WatchEnd(source.pSource))) << "first frame";
        const int64_t middle = opened.FrameCount() / 2;
        source.Seek(source.bFramePositions ? middle : middle * source.frameTime);
        EXPECT_TRUE(EndOf(WatchEnd(source.pSource))) << "frame " << middle;
        opened.Run();
        const std::optional<ESourceEnd> end = EndOf(WatchEnd(source.pSource));
        EXPECT_TRUE(end == ESourceEnd::Completed || end == ESourceEnd::Failed) << "run";
        source.Release();
        recorder.Release();
        WaitForClosedSources();
    }
}

SChildResult Cli(const std::vector<std::string>& args, const std::string& folder) {
    std::vector<std::string> argv = {MOLVANE_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    SChildOptions options;
    options.m_strCwd = folder;
    options.m_nSeconds = static_cast<int>(kLimit.count());
    return RunChild(argv, options);
}

// The hand-made files hold whole frames around their damaged tables: every command gives
// them all, and soon.
TEST(RegressionInputs, EveryCommandGivesTheFramesOfTheHandMadeFiles) {
    const std::pair<const char*, int> files[] = {
        {"mov-avcc-sps-scaling-delta-overflow.mp4", 8}, {"mxf-ordersegments-overflow.mxf", 6},
        {"mxf-stall-index-start-int64max.mxf", 6},      {"mxf-stall-temporal-offsets-128.mxf", 6},
        {"mxf-unitat-offset-overflow.mxf", 6},
    };
    for (const auto& [name, frames] : files) {
        SCOPED_TRACE(name);
        const std::string video =
            CopyClip(std::string(MOLVANE_REGRESSIONS_DIR) + "/" + name, "regression-cli");
        const std::string folder = fs::path(video).parent_path().string();
        const SChildResult info = Cli({"info", name}, folder);
        ASSERT_EQ(info.m_nStatus, 0) << info.Describe();
        EXPECT_NE(info.m_strOut.find("frames: " + std::to_string(frames)), std::string::npos)
            << info.Describe();
        for (const int frame : {0, frames / 2, frames - 1}) {
            const SChildResult still = Cli({"frame", name, std::to_string(frame)}, folder);
            ASSERT_EQ(still.m_nStatus, 0) << still.Describe();
            EXPECT_NE(still.m_strOut.find("Processed frame"), std::string::npos)
                << still.Describe();
        }
        const SChildResult sequence = Cli({"sequence", name}, folder);
        ASSERT_EQ(sequence.m_nStatus, 0) << sequence.Describe();
        EXPECT_EQ(FinishedCount(sequence.m_strOut), frames) << sequence.Describe();
        EXPECT_EQ(MissingStill(video, frames), "");
        const SChildResult average = Cli({"average", name}, folder);
        EXPECT_EQ(average.m_nStatus, 0) << average.Describe();
    }
}

}  // namespace
