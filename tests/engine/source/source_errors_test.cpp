// Files the frame source must refuse or survive: missing, empty, text, audio
// only, cover art only, broken and truncated streams, and a stream whose frame
// size changes in the middle.
#include <filesystem>
#include <fstream>
#include <random>

#include "tests/engine/support/SourceTestHarness.h"

namespace {

namespace fs = std::filesystem;

// The stream is a temporary that is destroyed at the end of its statement, so the content is
// flushed and the file closed before the path is returned and opened by a source. Binary mode
// matters because clip bytes pass through here too, and a newline translation would change them.
std::string WriteFile(const std::string& name, const std::string& content) {
    std::string path = MakeTempDir("source-errors") + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

TEST(SourceErrors, FilesThatAreNoMediaFailToLoad) {
    // The first path is only put together, never written, so it stands for a file that does not
    // exist. The same text is tried as .txt and as .avi, so a video extension alone must not get a
    // file accepted.
    const std::vector<std::string> paths = {
        MakeTempDir("source-errors") + "/missing.avi",
        WriteFile("empty.avi", ""),
        WriteFile("notes.txt", "This is not a video.\nJust two lines of text.\n"),
        WriteFile("notes.avi", "This is not a video.\nJust two lines of text.\n"),
    };
    for (const std::string& path : paths) {
        STestSource source;
        EXPECT_EQ(source.Build(path, nullptr), ESourceResult::CannotOpen) << path;
        // The message must name the file that failed, not just give a reason.
        EXPECT_NE(source.strError.find(path), std::string::npos) << source.strError;
    }
}

TEST(SourceErrors, NoVideoToConnect) {
    // The picture is one MJPEG frame flagged attached_pic. FFmpeg lists such cover art as a video
    // stream, so looking for the video stream type alone would wrongly find something to play
    // here.
    std::string cover = MakeTempDir("source-errors") + "/cover.m4a";
    ASSERT_EQ(RunProgram({"ffmpeg",
                          "-v",
                          "error",
                          "-y",
                          "-f",
                          "lavfi",
                          "-i",
                          "sine=duration=1",
                          "-f",
                          "lavfi",
                          "-i",
                          "color=c=red:s=64x64:d=0.04",
                          "-map",
                          "0",
                          "-map",
                          "1",
                          "-c:a",
                          "aac",
                          "-c:v",
                          "mjpeg",
                          "-frames:v",
                          "1",
                          "-disposition:v",
                          "attached_pic",
                          cover}),
              0);
    for (const std::string& path : {MakeAudioOnlyFile(), cover}) {
        STestSource source;
        EXPECT_EQ(source.Build(path, nullptr), ESourceResult::NoVideo) << path;
        // A failed build must leave no source object behind, since callers could otherwise run it.
        EXPECT_FALSE(source.pSource);
    }
}

TEST(SourceErrors, VideoAfterAnotherStreamStillConnects) {
    SClipSpec spec = AviFfv1Clip(20);
    spec.audio = true;
    SFrameRecorder recorder;
    STestSource source;
    ASSERT_EQ(source.Build(MakeClip(spec), &recorder), ESourceResult::Ok);
    source.pSource->Run();
    EXPECT_EQ(source.WaitForEnd(), ESourceEnd::Completed);
    EXPECT_EQ(recorder.PixelIndexes(), Range(0, 19));
}

// Runs a damaged file to its end (a damaged picture may show anything, but every
// buffer has the connected size).
void ExpectSurvives(const std::string& path) {
    SFrameRecorder recorder;
    STestSource source;
    // Ends the check without a failure, so the expectations below hold only for files that open.
    if (source.Build(path, &recorder) != ESourceResult::Ok) {
        return;  // refusing a damaged file is fine too
    }
    source.pSource->Run();
    // Which end is reported does not matter, only that one arrives. An empty result would mean
    // that the stream neither completed nor failed.
    EXPECT_TRUE(source.WaitForEnd().has_value()) << path;  // Completed or Failed
    EXPECT_GT(recorder.Count(), 0u) << path;
    for (const SDelivery& delivery : recorder.Deliveries()) {
        EXPECT_EQ(delivery.format, source.format);
    }
}

TEST(SourceErrors, BrokenAndTruncatedStreamsEndCleanly) {
    // The fixed seed gives the same sequence of numbers on each run, so a failure can be repeated
    // with the same damage as long as the clips have the same bytes.
    std::mt19937 random(7);
    for (const SClipSpec& spec : {MpegPsClip(), Mp4H264Clip(), MkvH264Clip(), AviMjpegClip(30)}) {
        std::string data = ReadFileBytes(MakeClip(spec));
        ASSERT_GT(data.size(), 4096u);
        // Damage goes into a copy, because the truncated file below is cut from the intact data.
        std::string garbled = data;
        // Overwrites an eighth of the file, starting a third of the way in. With 24000 bytes, 8000
        // to 10999 become noise and everything around them stays readable; the truncated file
        // keeps the first 16000.
        for (size_t i = data.size() / 3; i < data.size() / 3 + data.size() / 8; ++i) {
            garbled[i] = static_cast<char>(random());
        }
        ExpectSurvives(WriteFile("garbled." + spec.ext, garbled));
        ExpectSurvives(WriteFile("truncated." + spec.ext, data.substr(0, data.size() * 2 / 3)));
    }
}

TEST(SourceErrors, FramesOfAnotherSizeAreConvertedToTheConnectedOne) {
    // Two MPEG program streams one after the other: the second half is smaller.
    SClipSpec large = MpegPsClip(20);
    SClipSpec small = MpegPsClip(20);
    small.width = 160;
    small.height = 120;
    std::string path =
        WriteFile("resized.mpg", ReadFileBytes(MakeClip(large)) + ReadFileBytes(MakeClip(small)));
    SFrameRecorder recorder;
    STestSource source;
    ASSERT_EQ(source.Build(path, &recorder), ESourceResult::Ok);
    // The first stream decides the connected format, so the later 160x120 pictures have to be
    // scaled up to it.
    EXPECT_EQ(source.format.m_nWidth, 320);
    source.pSource->Run();
    EXPECT_EQ(source.WaitForEnd(), ESourceEnd::Completed);
    std::vector<SDelivery> deliveries = recorder.Deliveries();
    // The two halves hold 20 frames each. Requiring 30 proves that at least 10 came from the
    // smaller half, while leaving room for some loss at the join.
    ASSERT_GE(deliveries.size(), 30u);
    for (const SDelivery& delivery : deliveries) {
        EXPECT_EQ(delivery.format, source.format);
        EXPECT_GE(delivery.nPixelIndex, 0);  // the picture survived the scaling
    }
}

}  // namespace
