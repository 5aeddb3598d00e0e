// The document on broken and hostile inputs: open, build, run to the end, step, seek
// and convert each one. Nothing crashes or hangs (every wait is bounded), a file that
// cannot be used is reported, and what a message reports as written is on disk.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "tests/robust/support/RobustChecks.h"
#include "tests/robust/support/BrokenFiles.h"
#include "tests/engine/support/SRecordingHost.h"
#include "tests/common/TestClips.h"

namespace fs = std::filesystem;

namespace {

int CountMessages(const SRecordingHost& host, EMessageKind kind) {
    int count = 0;
    for (const auto& message : host.Messages()) {
        count += message.m_nKind == kind ? 1 : 0;
    }
    return count;
}

std::string AllMessages(const SRecordingHost& host) {
    std::string text;
    for (const auto& message : host.Messages()) {
        text += (message.m_nKind == EMessageKind::Error ? "error: " : "info: ") +
                message.m_strText + "\n";
    }
    return text;
}

// At rest: paused on a frame, or without a file after a failed open it has reported (UI
// thread).
bool Rests(SDocHarness& harness) {
    const int32_t state = harness.State();
    return harness.Mode() == ModeNone && !harness.doc->IsBuilding() &&
           (state == StatePaused ||
            (state == StateNoFile && CountMessages(harness.host, EMessageKind::Error) > 0));
}

void WaitAtRest(SDocHarness& harness) {
    ASSERT_TRUE(harness.host.WaitFor([&] { return Rests(harness); }))
        << "state " << harness.State() << ", mode " << harness.Mode() << "\n"
        << AllMessages(harness.host);
    // Whatever the last frames posted has been served.
    harness.host.RunOnUi([] {});
}

int FramesProcessed(const SRecordingHost& host) {
    for (const auto& message : host.Messages()) {
        int frames = 0;
        if (std::sscanf(message.m_strText.c_str(), "%d frames processed", &frames) == 1) {
            return frames;
        }
    }
    return -1;
}

class CorpusEngine : public testing::Test {
protected:
    // The average goes to the current folder: keep it out of the build tree.
    void SetUp() override {
        m_strOldCwd = fs::current_path().string();
        fs::current_path(MakeTempDir("robust-engine-cwd"));
    }
    void TearDown() override { fs::current_path(m_strOldCwd); }
    std::string m_strOldCwd;
};

TEST_F(CorpusEngine, EveryBrokenFileIsRunSteppedAndConvertedWithoutHarm) {
    for (const SBrokenFile& file : MakeBrokenCorpus("robust-engine")) {
        SCOPED_TRACE(file.m_strName);
        SDocHarness harness;
        if (!harness.Open(file.m_strPath)) {
            EXPECT_EQ(CountMessages(harness.host, EMessageKind::Error), 1);
            continue;
        }
        WaitAtRest(harness);
        if (harness.State() != StatePaused) {
            // The open failed and said so; nothing was left behind.
            EXPECT_FALSE(harness.Read([](CQuorinDoc& d) { return d.HasSource(); }));
            continue;
        }

        // Run to the end, step both ways and seek.
        harness.Command(ID_ANALYSIS_START);
        WaitAtRest(harness);
        harness.Command(ID_FRAME_PREV);
        harness.Command(ID_FRAME_NEXT);
        harness.host.RunOnUi([&] { harness.doc->SeekToFrame(harness.doc->GetFrameCount() / 2); });
        WaitAtRest(harness);

        for (int32_t command : {ID_CONVERT_SEQUENCE, ID_AVERAGE_SEQUENCE, ID_CONVERT_AVI}) {
            const size_t before = harness.host.Messages().size();
            harness.Command(command);
            WaitAtRest(harness);
            ASSERT_GT(harness.host.Messages().size(), before) << "the run ended without a word";
        }
        const std::string messages = AllMessages(harness.host);
        const int stills = FinishedCount(messages);
        if (stills < 1) {
            // Nothing decoded: said so, naming the file, and not reported as done.
            EXPECT_EQ(stills, -1) << messages;
            EXPECT_NE(messages.find("error: No frame of " + file.m_strPath), std::string::npos)
                << messages;
        }
        EXPECT_EQ(MissingStill(file.m_strPath, stills), "") << messages;
        EXPECT_FALSE(fs::exists(StillName(file.m_strPath, stills)));
        const int aviFrames = FramesProcessed(harness.host);
        if (aviFrames > 0) {
            const SPictureFormat format =
                harness.Read([](CQuorinDoc& d) { return d.GetPictureFormat(); });
            EXPECT_EQ(static_cast<int>(DecodeVideoIndexes(file.m_strPath + ".avi", format.m_nWidth,
                                                          format.m_nHeight)
                                           .size()),
                      aviFrames)
                << messages;
        }
    }
}

}  // namespace
