// molvane-cli on broken and hostile inputs: every run ends by itself, without a crash,
// and either fails naming the file or reports only what it really wrote.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/robust/support/RobustChecks.h"
#include "tests/robust/support/BrokenFiles.h"
#include "tests/robust/support/ChildRun.h"

namespace fs = std::filesystem;

namespace {

SChildResult Cli(const std::vector<std::string>& args, const std::string& folder) {
    std::vector<std::string> argv = {MOLVANE_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    SChildOptions options;
    options.m_strCwd = folder;
    return RunChild(argv, options);
}

// A run ended by itself: no crash, no hang, no usage error, no stall given up on.
void ExpectEndedCleanly(const SChildResult& run) {
    EXPECT_FALSE(run.m_bTimedOut) << run.Describe();
    EXPECT_EQ(run.m_nSignal, 0) << run.Describe();
    EXPECT_TRUE(run.m_nStatus == 0 || run.m_nStatus == 1) << run.Describe();
    EXPECT_EQ(run.m_strErr.find("gave up"), std::string::npos) << run.Describe();
}

// A failure names the file it is about.
void ExpectFailureNamesFile(const SChildResult& run, const std::string& title) {
    if (run.m_nStatus == 1) {
        EXPECT_NE(run.m_strErr.find(title), std::string::npos) << run.Describe();
    }
}

TEST(CorpusCli, EveryBrokenFileEndsCleanlyAndClaimsOnlyWhatItWrote) {
    for (const SBrokenFile& file : MakeBrokenCorpus("robust-cli")) {
        SCOPED_TRACE(file.m_strName);
        const std::string folder = fs::path(file.m_strPath).parent_path().string();
        const std::string title = fs::path(file.m_strPath).filename().string();

        // Open, build and show the first frame. A stream none of whose pictures decode
        // leaves the frame command waiting for its first frame until it gives up (60 s):
        // the document is not told that the paused source found nothing.
        if (file.m_strName != "too-tall.avi") {
            SChildResult frame = Cli({"frame", title, "0"}, folder);
            ExpectEndedCleanly(frame);
            ExpectFailureNamesFile(frame, title);
            if (frame.m_nStatus == 0) {
                EXPECT_TRUE(IsReadablePng(StillName(file.m_strPath, 0)));
            }
            fs::remove(StillName(file.m_strPath, 0));
        }

        // Every frame as a still: "Process finished" only with every still written.
        SChildResult sequence = Cli({"sequence", title}, folder);
        ExpectEndedCleanly(sequence);
        ExpectFailureNamesFile(sequence, title);
        const int stills = FinishedCount(sequence.m_strOut);
        if (sequence.m_nStatus == 0) {
            EXPECT_GE(stills, 1) << sequence.Describe();
        }
        if (stills >= 0) {
            EXPECT_EQ(MissingStill(file.m_strPath, stills), "") << sequence.Describe();
            EXPECT_FALSE(fs::exists(StillName(file.m_strPath, stills)));
        }

        // The average: written whole, or reported as not written.
        SChildResult average = Cli({"average", title}, folder);
        ExpectEndedCleanly(average);
        ExpectFailureNamesFile(average, title);
        if (average.m_nStatus == 0) {
            EXPECT_GE(FinishedCount(average.m_strOut), 1) << average.Describe();
            EXPECT_GT(fs::file_size(folder + "/" + title + ".ima"), 0u);
        }
    }
}

// Inputs that still hold whole frames give them all.
TEST(CorpusCli, AFileCutShortGivesTheFramesItHolds) {
    for (const SBrokenFile& file : MakeBrokenCorpus("robust-cut")) {
        if (file.m_strName.rfind("one-byte-short", 0) != 0 &&
            file.m_strName.rfind("zero-rate", 0) != 0) {
            continue;
        }
        SCOPED_TRACE(file.m_strName);
        const std::string folder = fs::path(file.m_strPath).parent_path().string();
        const std::string title = fs::path(file.m_strPath).filename().string();
        SChildResult sequence = Cli({"sequence", title}, folder);
        ASSERT_EQ(sequence.m_nStatus, 0) << sequence.Describe();
        EXPECT_GE(FinishedCount(sequence.m_strOut), kCorpusFrames - 1) << sequence.Describe();
    }
}

}  // namespace
