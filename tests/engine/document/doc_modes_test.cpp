// Every processing mode end to end on real clips: the files written hold the right frames,
// the messages are the program's, failures are reported, and runs always end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <system_error>
#include <thread>

#include "engine/run/SWriteFailures.h"
#include "output/AviCodecs.h"
#include "base/SWorkerPool.h"
#include "tests/engine/support/SRecordingHost.h"
#include "tests/common/TestClips.h"

namespace fs = std::filesystem;

namespace {

// Runs a conversion command from the paused document and waits until the run has ended:
// mode off and the new run at rest.
void RunConversion(SDocHarness& harness, int32_t command) {
    harness.Command(command);
    ASSERT_TRUE(harness.host.WaitFor(
        [&] { return harness.Mode() == ModeNone && harness.State() == StatePaused; }));
    ASSERT_TRUE(harness.WaitState(StatePaused));
}

std::vector<std::string> Texts(const SRecordingHost& host, EMessageKind kind) {
    std::vector<std::string> texts;
    for (const auto& message : host.Messages()) {
        if (message.m_nKind == kind) {
            texts.push_back(message.m_strText);
        }
    }
    return texts;
}

struct SSequenceCase {
    const char* m_pszName;
    SClipSpec m_spec;
    int m_nStillWidth;
};

class Sequence : public testing::TestWithParam<SSequenceCase> {};

TEST_P(Sequence, EveryStillHoldsTheFrameOfItsNumber) {
    const SSequenceCase& test = GetParam();
    const std::string video = CopyClip(MakeClip(test.m_spec), "sequence");
    SDocHarness harness;
    ASSERT_TRUE(harness.Open(video));
    ASSERT_TRUE(harness.WaitState(StatePaused));
    RunConversion(harness, ID_CONVERT_SEQUENCE);

    const int frames = test.m_spec.frames;
    EXPECT_EQ(
        Texts(harness.host, EMessageKind::Info),
        std::vector<std::string>{"Process finished. " + std::to_string(frames) + " frames total."});
    EXPECT_TRUE(Texts(harness.host, EMessageKind::Error).empty());
    for (int i = 0; i < frames; ++i) {
        SRgbPicture still;
        ASSERT_TRUE(ReadPngRgb(StillName(video, i), still)) << StillName(video, i);
        EXPECT_EQ(still.FrameIndex(), i) << StillName(video, i);
        EXPECT_EQ(still.m_nWidth, test.m_nStillWidth);
        EXPECT_EQ(still.m_nHeight, test.m_spec.height);
    }
    EXPECT_FALSE(fs::exists(StillName(video, frames)));
    EXPECT_TRUE(harness.doc->GetCommandState(ID_CONVERT_SEQUENCE).m_bEnabled);
}

INSTANTIATE_TEST_SUITE_P(
    Clips, Sequence,
    testing::Values(SSequenceCase{"avi", AviFfv1Clip(30), 320},
                    SSequenceCase{"padded_rows", OddSizeClip(321, 241, 12), 321},
                    SSequenceCase{"mxf720", MxfMpeg2Clip(960, 720, 4), 1280},
                    SSequenceCase{"mxf1080", MxfMpeg2Clip(1440, 1080, 3), 2160}),
    [](const testing::TestParamInfo<SSequenceCase>& info) { return info.param.m_pszName; });

// The still is the frame shown, under its own index, and the analysis stays on it.
TEST(Snapshot, WritesTheFrameShownUnderItsIndexAndNamesIt) {
    const std::string video = CopyClip(MakeClip(AviFfv1Clip(20)), "snapshot", "clip.avi");
    SDocHarness harness;
    ASSERT_TRUE(harness.Open(video));
    ASSERT_TRUE(harness.WaitState(StatePaused));
    harness.host.RunOnUi([&] { harness.doc->SeekToFrame(6); });
    ASSERT_TRUE(harness.host.WaitFor([&] { return harness.doc->GetCurrentFrame() == 6; }));
    harness.Command(ID_CONVERT_FRAME);
    ASSERT_TRUE(harness.host.WaitFor([&] { return !harness.host.Messages().empty(); }));
    ASSERT_TRUE(harness.WaitState(StatePaused));
    EXPECT_EQ(Texts(harness.host, EMessageKind::Info),
              std::vector<std::string>{"Processed frame 6 -> clip.avi_0006.png"});
    EXPECT_EQ(ReadPngIndex(StillName(video, 6)), 6);
    EXPECT_FALSE(fs::exists(StillName(video, 7)));
    EXPECT_EQ(harness.Mode(), ModeNone);
    EXPECT_EQ(harness.Read([](CQuorinDoc& d) { return d.GetCurrentFrame(); }), 6);
}

// A conversion over the whole video ends where the analysis was before it, not on the
// first frame.
TEST(Sequence, EndsOnTheFrameShownBeforeIt) {
    const std::string video = CopyClip(MakeClip(AviFfv1Clip(12)), "sequence-rest", "clip.avi");
    SDocHarness harness;
    ASSERT_TRUE(harness.Open(video));
    ASSERT_TRUE(harness.WaitState(StatePaused));
    harness.host.RunOnUi([&] { harness.doc->SeekToFrame(9); });
    ASSERT_TRUE(harness.host.WaitFor([&] { return harness.doc->GetCurrentFrame() == 9; }));
    RunConversion(harness, ID_CONVERT_SEQUENCE);
    EXPECT_TRUE(harness.host.WaitFor([&] {
        return harness.Read([](CQuorinDoc& d) { return d.GetCurrentFrame(); }) == 9 &&
               harness.Read([](CQuorinDoc& d) { return d.GetStepTarget(); }) < 0;
    }));
    EXPECT_EQ(ReadPngIndex(StillName(video, 11)), 11);
}

struct SAviCase {
    const char* m_pszName;
    SClipSpec m_spec;
    int m_nWidth;
};

class AviRun : public testing::TestWithParam<SAviCase> {};

TEST_P(AviRun, DecodesBackToTheFramesInOrder) {
    const SCompressionChooser chooser = [](const std::vector<SAviCodecInfo>&, int, int,
                                           SCompressOptions& o) {
        o.m_strCodec = "ffv1";
        return true;
    };
    const SAviCase& test = GetParam();
    const std::string video = CopyClip(MakeClip(test.m_spec), "avi");
    SDocHarness harness;
    harness.host.SetChooser(chooser);
    // What the file holds while the user reads the message about it.
    std::vector<int> atMessage;
    harness.host.OnMessage([&](const std::string&) {
        atMessage = DecodeVideoIndexes(video + ".avi", test.m_nWidth, test.m_spec.height);
    });
    ASSERT_TRUE(harness.Open(video));
    ASSERT_TRUE(harness.WaitState(StatePaused));
    RunConversion(harness, ID_CONVERT_AVI);
    const int frames = test.m_spec.frames;
    EXPECT_EQ(Texts(harness.host, EMessageKind::Info),
              std::vector<std::string>{std::to_string(frames) + " frames processed"});
    std::vector<int> expected(frames);
    for (int i = 0; i < frames; ++i) {
        expected[i] = i;
    }
    EXPECT_EQ(atMessage, expected);
    EXPECT_EQ(DecodeVideoIndexes(video + ".avi", test.m_nWidth, test.m_spec.height), expected);
    ASSERT_FALSE(harness.host.Runs().empty());
    EXPECT_EQ(harness.host.Runs().back().m_nFilesWritten, 1);
}

INSTANTIATE_TEST_SUITE_P(Clips, AviRun,
                         testing::Values(SAviCase{"avi", AviFfv1Clip(25), 320},
                                         SAviCase{"mxf720", MxfMpeg2Clip(960, 720, 4), 1280}),
                         [](const testing::TestParamInfo<SAviCase>& info) {
                             return info.param.m_pszName;
                         });

// Cancel in the compression choice: the run ends with no file, no temporary file, no
// message, and the document ready for the next command.
TEST(AviCancel, ACancelledChoiceWritesNothingAndLeavesNothing) {
    const std::string video = CopyClip(MakeClip(AviFfv1Clip(12)), "avi-cancel", "clip.avi");
    SDocHarness harness;
    std::atomic<int> asked{0};
    harness.host.SetChooser(
        [&](const std::vector<SAviCodecInfo>&, int, int, SCompressOptions& options) {
            ++asked;
            options.m_bCancelled = true;
            return false;
        });
    ASSERT_TRUE(harness.Open(video));
    ASSERT_TRUE(harness.WaitState(StatePaused));
    harness.host.ClearEvents();
    RunConversion(harness, ID_CONVERT_AVI);
    EXPECT_EQ(asked.load(), 1);
    EXPECT_TRUE(harness.host.Messages().empty());
    EXPECT_TRUE(harness.host.Runs().empty() || harness.host.Runs().back().m_nFailures == 0);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(video).parent_path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"clip.avi"});
    EXPECT_TRUE(
        harness.Read([](CQuorinDoc& d) { return d.GetCommandState(ID_CONVERT_AVI); }).m_bEnabled);
}

TEST(Average, VolumeIsTheMeanOfTheFrames) {
    const int frames = 8, width = 320, height = 240;
    const std::string video = CopyClip(MakeClip(AviFfv1Clip(frames)), "average", "mean.avi");
    const fs::path dir = fs::path(video).parent_path();
    const fs::path previous = fs::current_path();
    fs::current_path(dir);  // the volume lands in the current folder
    {
        SDocHarness harness;
        ASSERT_TRUE(harness.Open(video));
        ASSERT_TRUE(harness.WaitState(StatePaused));
        RunConversion(harness, ID_AVERAGE_SEQUENCE);
        EXPECT_EQ(Texts(harness.host, EMessageKind::Info),
                  std::vector<std::string>{"Process finished. 8 frames total."});
    }
    fs::current_path(previous);

    // The mean worked out here from the frames as ffmpeg decodes them.
    const auto decoded = DecodeAllFrames(video, width, height);
    ASSERT_EQ(decoded.size(), static_cast<size_t>(frames));
    const std::vector<float> mean = MeanOfFrames(decoded);
    const std::vector<float> volume = ReadIma((dir / "mean.avi.ima").string());
    ASSERT_EQ(volume.size(), mean.size());
    // The same bits: the sum and the division follow the rule exactly.
    EXPECT_EQ(std::memcmp(volume.data(), mean.data(), volume.size() * sizeof(float)), 0);
    std::ifstream dim(dir / "mean.avi.dim");
    std::string header((std::istreambuf_iterator<char>(dim)), std::istreambuf_iterator<char>());
    EXPECT_EQ(header, "320 240 3\n-type FLOAT\n");
}

TEST(Failures, UnwritableStillIsReportedWithItsReason) {
    const std::string video = CopyClip(MakeClip(AviFfv1Clip(12)), "unwritable", "clip.avi");
    fs::create_directory(StillName(video, 3));  // that still cannot be written
    SDocHarness harness;
    ASSERT_TRUE(harness.Open(video));
    ASSERT_TRUE(harness.WaitState(StatePaused));
    RunConversion(harness, ID_CONVERT_SEQUENCE);
    // A run that lost a still is not reported as finished.
    EXPECT_TRUE(Texts(harness.host, EMessageKind::Info).empty());
    const auto errors = Texts(harness.host, EMessageKind::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(StillName(video, 3)), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("Is a directory"), std::string::npos) << errors[0];
    EXPECT_EQ(ReadPngIndex(StillName(video, 4)), 4);
}

// Stills are written on several threads and may fail in any order: the message names the
// one the run reached first.
TEST(Failures, TheFirstNamedIsTheEarliestInTheRunNotTheEarliestToFail) {
    SWriteFailures stills;
    stills.Add("clip_0003.png: Permission denied", 3);
    stills.Add("clip_0001.png: Permission denied", 1);
    stills.Add("clip_0002.png: Permission denied", 2);
    EXPECT_EQ(stills.Summary(),
              "3 outputs could not be written. The first: clip_0001.png: Permission denied");
    // Outputs written one after another keep the order they failed in.
    SWriteFailures volume;
    volume.Add("clip.dim: No space left on device");
    volume.Add("clip.ima: No space left on device");
    EXPECT_EQ(volume.Summary(),
              "2 outputs could not be written. The first: clip.dim: No space left on device");
}

TEST(Failures, AviFileThatCannotBeCreatedEndsTheRun) {
    const std::string video = CopyClip(MakeClip(AviFfv1Clip(12)), "noavi", "clip.avi");
    fs::create_directory(video + ".avi");
    SDocHarness harness;
    ASSERT_TRUE(harness.Open(video));
    ASSERT_TRUE(harness.WaitState(StatePaused));
    RunConversion(harness, ID_CONVERT_AVI);
    EXPECT_TRUE(Texts(harness.host, EMessageKind::Info).empty());
    const auto errors = Texts(harness.host, EMessageKind::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(video + ".avi"), std::string::npos) << errors[0];
    ASSERT_FALSE(harness.host.Runs().empty());
    EXPECT_EQ(harness.host.Runs().back().m_nFilesWritten, 0);
}

TEST(EarlyEnd, RunsOfAStreamShorterThanStatedStillEndAndReport) {
    const SCompressionChooser chooser = [](const std::vector<SAviCodecInfo>&, int, int,
                                           SCompressOptions& o) {
        o.m_strCodec = "ffv1";
        return true;
    };
    const std::string video = CopyClip(MakeClip(AviFfv1Clip(30)), "early", "cut.avi");
    fs::resize_file(video, fs::file_size(video) / 2);  // the header still says 30 frames
    SDocHarness harness;
    harness.host.SetChooser(chooser);
    ASSERT_TRUE(harness.Open(video));
    ASSERT_TRUE(harness.WaitState(StatePaused));
    // The count is what the file holds, not what its header claims.
    const int64_t count = harness.doc->GetFrameCount();
    EXPECT_GT(count, 0);
    EXPECT_LT(count, 30);

    RunConversion(harness, ID_CONVERT_SEQUENCE);
    auto infos = Texts(harness.host, EMessageKind::Info);
    ASSERT_EQ(infos.size(), 1u);
    int stills = -1;
    ASSERT_EQ(std::sscanf(infos[0].c_str(), "Process finished. %d frames total.", &stills), 1);
    EXPECT_EQ(stills, count);
    // The last frame is cut short and decodes only in part; the others are whole.
    for (int i = 0; i + 1 < stills; ++i) {
        EXPECT_EQ(ReadPngIndex(StillName(video, i)), i);
    }

    harness.host.ClearEvents();
    RunConversion(harness, ID_CONVERT_AVI);
    infos = Texts(harness.host, EMessageKind::Info);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0], std::to_string(stills) + " frames processed");
    EXPECT_EQ(DecodeVideoIndexes(video + ".avi", 320, 240).size(), static_cast<size_t>(stills));
}

// Switched off in the middle, the AVI run is cut short: no file of part of it is put in
// place, and one message says so.
TEST(SwitchOff, MidRunPutsNoAviFileInPlace) {
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    std::atomic<bool> bEntered{false};
    const SCompressionChooser chooser = [&](const std::vector<SAviCodecInfo>&, int, int,
                                            SCompressOptions& o) {
        o.m_strCodec = "ffv1";
        if (!bEntered.exchange(true)) {
            entered.set_value();
        }
        released.wait();
        return true;
    };
    const std::string video = CopyClip(MakeClip(AviFfv1Clip(30)), "switchoff", "clip.avi");
    SDocHarness harness;
    harness.host.SetChooser(chooser);
    ASSERT_TRUE(harness.Open(video));
    ASSERT_TRUE(harness.WaitState(StatePaused));
    harness.Command(ID_CONVERT_AVI);
    entered.get_future().wait();  // the first frame is being written
    harness.Command(ID_ANALYSIS_PAUSE);
    harness.Command(ID_CONVERT_AVI);  // switched off while that frame is in the writer
    EXPECT_EQ(harness.Mode(), ModeNone);
    release.set_value();
    ASSERT_TRUE(harness.WaitState(StatePaused));
    ASSERT_TRUE(harness.host.WaitFor([&] { return !harness.host.Messages().empty(); }));
    EXPECT_EQ(Texts(harness.host, EMessageKind::Info),
              std::vector<std::string>{"Process stopped. " + video + ".avi was not written."});
    EXPECT_EQ(NamesIn(fs::path(video).parent_path().string()),
              std::vector<std::string>{"clip.avi"});
}

// A run cut short, by Stop or by opening another file, in each conversion: the stills
// written stay, each whole; no AVI file or average of part of the run is put in place;
// one message says what was kept.
TEST(CutShort, KeepsOnlyWholeOutputsAndSaysWhat) {
    const SCompressionChooser chooser = [](const std::vector<SAviCodecInfo>&, int, int,
                                           SCompressOptions& o) {
        o.m_strCodec = "ffv1";
        return true;
    };
    const struct {
        const char* m_pszName;
        int32_t m_nCommand;
        bool m_bOpenAnother;    // else Stop
        const char* m_pszSaid;  // the message, after "Process stopped. "
    } kCases[] = {
        {"sequence, Stop", ID_CONVERT_SEQUENCE, false, "The %d stills written are kept."},
        {"avi, Stop", ID_CONVERT_AVI, false, "%s.avi was not written."},
        {"average, Stop", ID_AVERAGE_SEQUENCE, false, "No average was written."},
        {"avi, another file", ID_CONVERT_AVI, true, "%s.avi was not written."},
        {"average, another file", ID_AVERAGE_SEQUENCE, true, "No average was written."},
    };
    const std::string clip = MakeClip(AviFfv1Clip(300));
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.m_pszName);
        const std::string video = CopyClip(clip, "cut-short", "clip.avi");
        const std::string folder = fs::path(video).parent_path().string();
        const std::string other = CopyClip(MakeClip(AviFfv1Clip(5)), "cut-short-other");
        SDocHarness harness;
        harness.host.SetChooser(chooser);
        harness.host.RunOnUi([&] { harness.doc->SetOutputFolder(folder); });
        ASSERT_TRUE(harness.Open(video));
        ASSERT_TRUE(harness.WaitState(StatePaused));
        // Held at frame 3 of 300, before it reaches the outputs: the run is cut short there
        // however fast the machine is.
        SFrameHold hold(harness, [](int64_t index) { return index == 3; });
        harness.Command(c.m_nCommand);
        ASSERT_TRUE(hold.WaitHeld());
        if (c.m_bOpenAnother) {
            ASSERT_TRUE(harness.Open(other));
        } else {
            harness.Command(ID_ANALYSIS_STOP);
        }
        hold.Release();
        ASSERT_TRUE(harness.host.WaitFor([&] { return !harness.host.Messages().empty(); }));
        ASSERT_TRUE(harness.host.WaitFor([&] { return !harness.host.Runs().empty(); }));
        // Whatever is in the folder is whole: the video and complete stills.
        int stills = 0;
        for (const std::string& name : NamesIn(folder)) {
            if (name == "clip.avi") {
                continue;
            }
            const int number = std::atoi(name.c_str() + std::strlen("clip.avi_"));
            ASSERT_EQ(name, fs::path(StillName(video, number)).filename().string());
            EXPECT_EQ(ReadPngIndex(folder + "/" + name), number);
            ++stills;
        }
        EXPECT_EQ(stills > 0, c.m_nCommand == ID_CONVERT_SEQUENCE);
        char said[512];
        if (c.m_nCommand == ID_CONVERT_SEQUENCE) {
            std::snprintf(said, sizeof said, c.m_pszSaid, stills);
        } else {
            std::snprintf(said, sizeof said, c.m_pszSaid, video.c_str());
        }
        EXPECT_EQ(Texts(harness.host, EMessageKind::Info),
                  std::vector<std::string>{std::string("Process stopped. ") + said});
        EXPECT_EQ(harness.host.Runs().back().m_nFilesWritten, stills);
    }
}

// Threads that cannot start (the process at its limit) end the run with one message that
// names them, and nothing of the run is left.
TEST(Runs, ThreadsThatCannotStartEndTheRunWithAMessage) {
    struct SStarterGuard {
        SWorkerPool::SThreadStarter m_before =
            SWorkerPool::SetThreadStarter([](std::function<void()>) -> std::thread {
                throw std::system_error(EAGAIN, std::generic_category());
            });
        ~SStarterGuard() { SWorkerPool::SetThreadStarter(m_before); }
    } const guard;
    struct SCase {
        const char* m_pszName;
        int32_t m_nCommand;
        const char* m_pszSaid;
    } const cases[] = {
        {"sequence", ID_CONVERT_SEQUENCE, "cannot start the threads that write the stills: "},
        {"average", ID_AVERAGE_SEQUENCE, "cannot start the threads that add up the frames: "},
        {"avi", ID_CONVERT_AVI, "cannot start the threads that convert the pictures: "},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_pszName);
        const std::string video =
            CopyClip(MakeClip(AviFfv1Clip(6)), std::string("no-threads-") + c.m_pszName);
        const std::string folder = fs::path(video).parent_path().string();
        SDocHarness harness;
        harness.host.SetChooser(
            [](const std::vector<SAviCodecInfo>&, int, int, SCompressOptions& options) {
                options.m_strCodec = "mjpeg";  // converted in bands
                return true;
            });
        harness.host.RunOnUi([&] { harness.doc->SetOutputFolder(folder); });
        ASSERT_TRUE(harness.Open(video));
        ASSERT_TRUE(harness.WaitState(StatePaused));
        RunConversion(harness, c.m_nCommand);
        const std::vector<std::string> errors = Texts(harness.host, EMessageKind::Error);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(c.m_pszSaid), std::string::npos) << errors[0];
        EXPECT_NE(errors[0].find(video), std::string::npos) << errors[0];
        ASSERT_FALSE(harness.host.Runs().empty());
        EXPECT_EQ(harness.host.Runs().back().m_nFilesWritten, 0);
        EXPECT_EQ(NamesIn(folder), std::vector<std::string>{fs::path(video).filename().string()});
    }
}

}  // namespace
