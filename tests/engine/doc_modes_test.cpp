// Every processing mode end to end on real clips: the files written hold the right frames,
// the messages are the program's, failures are reported, and runs always end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>

#include "engine/run/SWriteFailures.h"
#include "output/AviFile.h"
#include "tests/engine/support/SRecordingHost.h"
#include "tests/common/TestClips.h"

namespace fs = std::filesystem;

namespace {

// The suffix goes after the full path, extension kept: clip.avi and 7 give clip.avi_0007.png. The
// number is padded to at least four digits, and the buffer has room for any int.
std::string Still(const std::string& video, int number) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "_%04d.png", number);
    return video + suffix;
}

// Runs a conversion command from the paused document and waits until the run has ended:
// mode off and the new graph at rest.
void RunConversion(SDocHarness& harness, int32_t command) {
    // An ASSERT that fails in here returns only from this helper, so the calling test still goes
    // on to its own checks.
    harness.Command(command);
    // Both conditions are needed: the document is already paused when the command is sent, so the
    // state alone could match before the run has begun.
    ASSERT_TRUE(harness.host.WaitFor([&] {
        return harness.doc->m_nMode.load() == ModeNone &&
               harness.doc->m_nState.load() == StatePaused;
    }));
    ASSERT_TRUE(harness.WaitState(StatePaused));
}

// Keeps the messages of one kind in their order. Comparing the result with a one-element vector
// therefore checks the wording and also that no second message of that kind was shown.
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
    // Held apart from the clip's own width because a still can be wider than the coded picture:
    // the 960 x 720 clip gives stills of 1280 x 720. The height is expected unchanged.
    int m_nStillWidth;
};

class Sequence : public testing::TestWithParam<SSequenceCase> {};

TEST_P(Sequence, EveryStillHoldsTheFrameOfItsNumber) {
    const SSequenceCase& test = GetParam();
    // Stills are written beside the video under its name, so the run works on a copy and not on
    // the clip that MakeClip returns.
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
    // The same i names the file and is the picture expected inside it, so a dropped, repeated or
    // shifted frame shows at the first still where the two part.
    for (int i = 0; i < frames; ++i) {
        int width = 0, height = 0;
        EXPECT_EQ(ReadPngIndex(Still(video, i), &width, &height), i) << Still(video, i);
        EXPECT_EQ(width, test.m_nStillWidth);
        EXPECT_EQ(height, test.m_spec.height);
    }
    // Numbering starts at 0: a 30 frame clip ends with _0029.png, and a file _0030.png would mean
    // the run wrote one still too many.
    EXPECT_FALSE(fs::exists(Still(video, frames)));
    EXPECT_TRUE(harness.doc->GetCommandState(ID_CONVERT_SEQUENCE).m_bEnabled);
}

// At 321 pixels a packed 24-bit row takes 963 bytes, which is not a multiple of four, so this case
// fails if row padding is mistaken for picture data. The other widths give rows that need no
// padding.
INSTANTIATE_TEST_SUITE_P(
    Clips, Sequence,
    testing::Values(SSequenceCase{"avi", AviFfv1Clip(30), 320},
                    SSequenceCase{"padded_rows", OddSizeClip(321, 241, 12), 321},
                    SSequenceCase{"mxf720", MxfMpeg2Clip(960, 720, 4), 1280},
                    SSequenceCase{"mxf1080", MxfMpeg2Clip(1440, 1080, 3), 2160}),
    [](const testing::TestParamInfo<SSequenceCase>& info) { return info.param.m_pszName; });

TEST(Snapshot, WritesTheNextFrameUnderItsIndexAndNamesIt) {
    const std::string video = CopyClip(MakeClip(AviFfv1Clip(20)), "snapshot", "clip.avi");
    SDocHarness harness;
    ASSERT_TRUE(harness.Open(video));
    ASSERT_TRUE(harness.WaitState(StatePaused));
    harness.host.RunOnUi([&] { harness.doc->SeekToFrame(6); });
    // The frame number alone is not enough: the command must find the document at rest on frame 6
    // with no frame still being delivered.
    ASSERT_TRUE(harness.host.WaitFor([&] {
        return harness.doc->m_llCurrentFrame.load() == 6 && !harness.doc->FrameInProgress();
    }));
    // From rest, a snapshot takes the frame that comes next, so resting on 6 gives picture 7, and
    // both the message and the file name carry 7.
    harness.Command(ID_CONVERT_FRAME);
    // The message is awaited first because the document was paused before the command too, and the
    // paused state alone would not show that the snapshot is done.
    ASSERT_TRUE(harness.host.WaitFor([&] { return !harness.host.Messages().empty(); }));
    ASSERT_TRUE(harness.WaitState(StatePaused));
    EXPECT_EQ(Texts(harness.host, EMessageKind::Info),
              std::vector<std::string>{"Processed frame 7 -> clip.avi_0007.png"});
    EXPECT_EQ(ReadPngIndex(Still(video, 7)), 7);
    EXPECT_EQ(harness.doc->m_nMode.load(), ModeNone);
}

struct SAviCase {
    const char* m_pszName;
    SClipSpec m_spec;
    int m_nWidth;
};

class AviRun : public testing::TestWithParam<SAviCase> {};

TEST_P(AviRun, DecodesBackToTheFramesInOrder) {
    // Answers the codec question without a user. ffv1 is lossless, so the pictures read back from
    // the file can be matched to their frame numbers without compression damage.
    const SCompressionChooser chooser = [](const std::vector<SAviCodecInfo>&, int, int,
                                           SCompressOptions& o) {
        o.m_strCodec = "ffv1";
        return true;
    };
    const SAviCase& test = GetParam();
    const std::string video = CopyClip(MakeClip(test.m_spec), "avi");
    SDocHarness harness;
    harness.host.SetChooser(chooser);
    ASSERT_TRUE(harness.Open(video));
    ASSERT_TRUE(harness.WaitState(StatePaused));
    RunConversion(harness, ID_CONVERT_AVI);
    const int frames = test.m_spec.frames;
    EXPECT_EQ(Texts(harness.host, EMessageKind::Info),
              std::vector<std::string>{std::to_string(frames) + " frames processed"});
    // The whole list 0, 1, ... frames - 1 is compared at once, which covers the count, the order
    // and repeats in a single check.
    std::vector<int> expected(frames);
    for (int i = 0; i < frames; ++i) {
        expected[i] = i;
    }
    EXPECT_EQ(DecodeVideoIndexes(video + ".avi", test.m_nWidth, test.m_spec.height), expected);
    // The run must also have let go of its writer, so the document holds none once it is back at
    // rest.
    EXPECT_EQ(harness.doc->m_pAviWriter.load(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Clips, AviRun,
                         testing::Values(SAviCase{"avi", AviFfv1Clip(25), 320},
                                         SAviCase{"mxf720", MxfMpeg2Clip(960, 720, 4), 1280}),
                         [](const testing::TestParamInfo<SAviCase>& info) {
                             return info.param.m_pszName;
                         });

TEST(Average, VolumeIsTheMeanOfTheFrames) {
    const int frames = 8, width = 320, height = 240;
    const std::string video = CopyClip(MakeClip(AviFfv1Clip(frames)), "average", "mean.avi");
    const fs::path dir = fs::path(video).parent_path();
    const fs::path previous = fs::current_path();
    fs::current_path(dir);  // the volume lands in the current folder
    {
        // The inner scope destroys the harness before the current folder is switched back, since
        // that folder belongs to the whole process and decides where the volume goes.
        SDocHarness harness;
        ASSERT_TRUE(harness.Open(video));
        ASSERT_TRUE(harness.WaitState(StatePaused));
        RunConversion(harness, ID_AVERAGE_SEQUENCE);
        EXPECT_EQ(Texts(harness.host, EMessageKind::Info),
                  std::vector<std::string>{"Process finished. 8 frames total."});
    }
    fs::current_path(previous);

    // The mean worked out here from the frames as ffmpeg decodes them (top row first, RGB).
    ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-y", "-i", video, "-f", "rawvideo", "-pix_fmt",
                          "rgb24", (dir / "frames.rgb").string()}),
              0);
    std::ifstream raw(dir / "frames.rgb", std::ios::binary);
    const size_t plane = static_cast<size_t>(width) * height;
    // Integer sums stay exact, so the only rounding is in the final division and the conversion to
    // float.
    std::vector<uint64_t> sum(plane * 3, 0);  // planes R, G, B
    std::vector<uint8_t> frame(plane * 3);
    int read = 0;
    // Each read takes one whole frame. A shorter remainder fails the read and is not counted, and
    // the check on the count after the loop then shows whether all frames came through.
    while (raw.read(reinterpret_cast<char*>(frame.data()), frame.size())) {
        ++read;
        for (size_t p = 0; p < plane; ++p) {
            for (size_t c = 0; c < 3; ++c) {
                // Turns interleaved RGB into separate planes. With 76800 pixels to a plane, the
                // green of pixel 5 is read from frame[16] and added to sum[76805].
                sum[c * plane + p] += frame[p * 3 + c];
            }
        }
    }
    ASSERT_EQ(read, frames);
    std::ifstream ima(dir / "mean.avi.ima", std::ios::binary);
    std::vector<float> volume(plane * 3);
    ASSERT_TRUE(ima.read(reinterpret_cast<char*>(volume.data()), volume.size() * sizeof(float)));
    // Differences are counted and checked once, as there are 230400 values. The scale runs from 0
    // to 1: a sample that is 255 in all 8 frames sums to 2040, and 2040 / (255.0 * 8) is 1.
    size_t mismatches = 0;
    for (size_t i = 0; i < volume.size(); ++i) {
        // The same bits: the exact sum divided in double precision, stored as float.
        const float mean = static_cast<float>(static_cast<double>(sum[i]) / (255.0 * frames));
        mismatches += std::memcmp(&volume[i], &mean, sizeof mean) != 0;
    }
    EXPECT_EQ(mismatches, 0u);
    std::ifstream dim(dir / "mean.avi.dim");
    std::string header((std::istreambuf_iterator<char>(dim)), std::istreambuf_iterator<char>());
    // The third size is the number of colour planes, one behind the other in the volume, and not
    // the number of frames averaged.
    EXPECT_EQ(header, "320 240 3\n-type FLOAT\n");
}

TEST(Failures, UnwritableStillIsReportedWithItsReason) {
    const std::string video = CopyClip(MakeClip(AviFfv1Clip(12)), "unwritable", "clip.avi");
    // A folder of that name makes opening the file for writing fail whatever rights the user
    // running the test has.
    fs::create_directory(Still(video, 3));  // that still cannot be written
    SDocHarness harness;
    ASSERT_TRUE(harness.Open(video));
    ASSERT_TRUE(harness.WaitState(StatePaused));
    RunConversion(harness, ID_CONVERT_SEQUENCE);
    // A run that lost a still is not reported as finished.
    EXPECT_TRUE(Texts(harness.host, EMessageKind::Info).empty());
    const auto errors = Texts(harness.host, EMessageKind::Error);
    // One message stands for the whole run, and it has to hold both the path and the system's
    // reason.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(Still(video, 3)), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("Is a directory"), std::string::npos) << errors[0];
    // The still after the failed one is there and correct, so a failure does not stop the run.
    EXPECT_EQ(ReadPngIndex(Still(video, 4)), 4);
}

// Stills are written on several threads and may fail in any order: the message names the
// one the run reached first.
TEST(Failures, TheFirstNamedIsTheEarliestInTheRunNotTheEarliestToFail) {
    SWriteFailures stills;
    stills.Add("clip_0003.png: Permission denied", 3);
    stills.Add("clip_0001.png: Permission denied", 1);
    stills.Add("clip_0002.png: Permission denied", 2);
    // The number given to Add decides: 3 is added first, but 1 is the lowest and is the one named.
    // The count covers all three.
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
    // A folder in the place of the output file makes its creation fail before any frame can be
    // stored.
    fs::create_directory(video + ".avi");
    SDocHarness harness;
    ASSERT_TRUE(harness.Open(video));
    ASSERT_TRUE(harness.WaitState(StatePaused));
    RunConversion(harness, ID_CONVERT_AVI);
    EXPECT_TRUE(Texts(harness.host, EMessageKind::Info).empty());
    const auto errors = Texts(harness.host, EMessageKind::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(video + ".avi"), std::string::npos) << errors[0];
    EXPECT_EQ(harness.doc->m_pAviWriter.load(), nullptr);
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
    const int64_t count = harness.doc->m_llFrameCount.load();
    // Both bounds are strict: some frames must survive the cut, and the 30 of the header must not
    // be taken over.
    EXPECT_GT(count, 0);
    EXPECT_LT(count, 30);

    RunConversion(harness, ID_CONVERT_SEQUENCE);
    auto infos = Texts(harness.host, EMessageKind::Info);
    ASSERT_EQ(infos.size(), 1u);
    int stills = -1;
    // The number is read out of the message, since how many frames remain in half the file is not
    // fixed here. It must agree with the document's own count.
    ASSERT_EQ(std::sscanf(infos[0].c_str(), "Process finished. %d frames total.", &stills), 1);
    EXPECT_EQ(stills, count);
    // The last frame is cut short and decodes only in part; the others are whole.
    for (int i = 0; i + 1 < stills; ++i) {
        EXPECT_EQ(ReadPngIndex(Still(video, i)), i);
    }

    // The next size check counts every info message, so the one from the sequence run has to be
    // gone first.
    harness.host.ClearEvents();
    RunConversion(harness, ID_CONVERT_AVI);
    infos = Texts(harness.host, EMessageKind::Info);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0], std::to_string(stills) + " frames processed");
    // Only the number of pictures is compared, because the last one is incomplete and its index
    // may not be readable.
    EXPECT_EQ(DecodeVideoIndexes(video + ".avi", 320, 240).size(), static_cast<size_t>(stills));
}

TEST(SwitchOff, MidRunClosesTheAviFileComplete) {
    // The chooser refers to these objects, so they are declared before the harness and outlive it.
    std::promise<void> entered, release;
    // A shared future can be waited on by more than one call of the chooser, and once released it
    // lets later calls straight through.
    auto released = release.get_future().share();
    std::atomic<bool> bEntered{false};
    const SCompressionChooser chooser = [&](const std::vector<SAviCodecInfo>&, int, int,
                                            SCompressOptions& o) {
        o.m_strCodec = "ffv1";
        // A promise can be set only once and throws on a second set_value, so only the first call
        // signals.
        if (!bEntered.exchange(true)) {
            entered.set_value();
        }
        // Keeps the writer inside its first frame until the test has switched the mode off.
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
    // The mode is off at once, although the writer is still held in the chooser and has not
    // finished its frame.
    EXPECT_EQ(harness.doc->m_nMode.load(), ModeNone);
    release.set_value();
    ASSERT_TRUE(harness.WaitState(StatePaused));
    std::vector<int> indexes;
    // Decoding is tried again until a picture comes out, as the paused state does not by itself
    // say that the file is complete.
    ASSERT_TRUE(harness.host.WaitFor([&] {
        indexes = DecodeVideoIndexes(video + ".avi", 320, 240);
        return !indexes.empty();
    }));
    // The frame that was in the writer is kept and none follows it. The file must decode, though
    // the run was cut short.
    EXPECT_EQ(indexes, std::vector<int>{0});
    EXPECT_TRUE(Texts(harness.host, EMessageKind::Info).empty());
}

}  // namespace
