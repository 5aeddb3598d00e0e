// molvane-cli end to end: the real binary on clips whose frames carry their index.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/cli/CliTestUtil.h"
#include "tests/common/TestClips.h"

namespace fs = std::filesystem;

namespace {

std::string ReadText(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// --- usage ---------------------------------------------------------------------------

TEST(CliUsage, ErrorsExitWithTwoAndTheUsageOnStandardError) {
    const std::string clip = MakeClip(AviFfv1Clip(5));
    const struct {
        std::vector<std::string> m_args;
        const char* m_pszHint;  // expected in standard error
    } kCases[] = {
        {{}, "Usage"},
        {{"bogus", clip}, "bogus"},
        {{"info"}, "VIDEO"},
        {{"codecs", "extra"}, "extra"},
        {{"sequence", clip, "--every", "0"}, "--every"},
        {{"average", clip, "--from", "5", "--to", "2"}, "--to"},
        {{"sequence", clip, "--out", "/no/such/folder"}, "/no/such/folder"},
        {{"info", clip, "--out", "/tmp"}, "--out"},
        {{"frame", clip, "1", "--from", "1"}, "--from"},
        {{"frame", clip}, "N"},
        {{"frame", clip, "x1"}, "x1"},
        {{"frame", clip, "-1"}, "-1"},
        {{"avi", clip, "--codec", "nosuch"}, "molvane-cli codecs"},
        {{"avi", clip, "--quality", "101", "--codec", "mjpeg"}, "--quality"},
        {{"avi", clip, "--quality", "50"}, "--codec"},
        {{"sequence", clip, "--codec", "ffv1"}, "--codec"},
        {{"frame", clip, "1", "--cache-mb", "-5"}, "--cache-mb"},
        {{"codecs", "--cache-mb", "5"}, "--cache-mb"},
        {{"sequence", clip, "--compression", "huge"}, "--compression"},
        {{"avi", clip, "--compression", "fast"}, "--compression"},
    };
    for (const auto& c : kCases) {
        SCliRun run = RunCli(c.m_args);
        SCOPED_TRACE(c.m_args.empty() ? "(none)" : c.m_args[0]);
        EXPECT_EQ(run.m_nStatus, 2);
        EXPECT_NE(run.m_strErr.find(c.m_pszHint), std::string::npos) << run.m_strErr;
        EXPECT_NE(run.m_strErr.find("Usage"), std::string::npos);
        EXPECT_EQ(run.m_strOut, "");
    }
    SCliRun help = RunCli({"--help"});
    EXPECT_EQ(help.m_nStatus, 0);
    EXPECT_NE(help.m_strOut.find("molvane-cli average VIDEO"), std::string::npos);
}

TEST(CliCodecs, ListsTheNamesCodecTakes) {
    SCliRun run = RunCli({"codecs"});
    EXPECT_EQ(run.m_nStatus, 0);
    for (const char* name : {"uncompressed\n", "ffv1\n", "mjpeg\n"}) {
        EXPECT_NE(run.m_strOut.find(name), std::string::npos) << name;
    }
}

// --- each command on each container -------------------------------------------------

struct SFormatCase {
    const char* m_pszName;
    SClipSpec m_spec;
    const char* m_pszFile;  // the clip's name in its test folder
    const char* m_pszTimeFormat;
    bool m_bMxf;
    int m_nWideWidth;      // width of written frames (MXF frames are widened)
    bool m_bEveryCommand;  // false: only the commands whose path differs by frame size
};

void PrintTo(const SFormatCase& c, std::ostream* os) {
    *os << c.m_pszName;
}

const SFormatCase kFormats[] = {
    {"avi", AviFfv1Clip(12), "clip.avi", "frames", false, 320, true},
    {"mp4", Mp4H264Clip(14), "clip.mp4", "frames", false, 320, true},
    {"mkv", MkvH264Clip(12), "clip.mkv", "frames", false, 320, true},
    {"mxf720", MxfMpeg2Clip(960, 720, 6), "clip.mxf", "frames", true, 1280, true},
    {"mxf1080", MxfMpeg2Clip(1440, 1080, 4), "clip.MXF", "frames", true, 2160, false},
};

class CliFormats : public ::testing::TestWithParam<SFormatCase> {
protected:
    // A fresh folder holding only the clip: every output lands there.
    std::string FreshClip(const char* pszTag) {
        const SFormatCase& c = GetParam();
        return CopyClip(MakeClip(c.m_spec), std::string(pszTag) + "-" + c.m_pszName, c.m_pszFile);
    }
};

TEST_P(CliFormats, InfoTellsSizeCountRateAndTimeFormat) {
    const SFormatCase& c = GetParam();
    SCliRun run = RunCli({"info", FreshClip("info")});
    ASSERT_EQ(run.m_nStatus, 0) << run.m_strErr;
    const std::string expected = "width: " + std::to_string(c.m_spec.width) +
                                 "\nheight: " + std::to_string(c.m_spec.height) +
                                 "\nframes: " + std::to_string(c.m_spec.frames) +
                                 "\nrate: 25\ntime format: " + c.m_pszTimeFormat +
                                 "\nmxf: " + (c.m_bMxf ? "yes" : "no") + "\n";
    EXPECT_EQ(run.m_strOut, expected);
}

TEST_P(CliFormats, FrameWritesTheFrameOfItsNumber) {
    const SFormatCase& c = GetParam();
    const std::string video = FreshClip("frame");
    const std::string title = fs::path(video).filename().string();
    for (int n : {0, 2, c.m_spec.frames - 1}) {
        SCliRun run = RunCli({"frame", video, std::to_string(n)});
        ASSERT_EQ(run.m_nStatus, 0) << run.m_strErr;
        EXPECT_EQ(run.m_strOut, "Processed frame " + std::to_string(n) + " -> " +
                                    fs::path(StillOf(title, n)).string() + "\n");
        SRgbPicture still;
        ASSERT_TRUE(ReadPng(StillOf(video, n), still)) << n;
        EXPECT_EQ(still.m_nWidth, c.m_nWideWidth);
        EXPECT_EQ(still.m_nHeight, c.m_spec.height);
        EXPECT_EQ(still.FrameIndex(), n);
    }
    // No frame past the last.
    SCliRun beyond = RunCli({"frame", video, std::to_string(c.m_spec.frames)});
    EXPECT_EQ(beyond.m_nStatus, 1);
    EXPECT_NE(beyond.m_strErr.find(video), std::string::npos) << beyond.m_strErr;
}

TEST_P(CliFormats, SequenceWritesEveryFrameUnderItsNumber) {
    const SFormatCase& c = GetParam();
    if (!c.m_bEveryCommand) {
        GTEST_SKIP() << "same path as the smaller MXF";
    }
    const std::string video = FreshClip("sequence");
    SCliRun run = RunCli({"sequence", video});
    ASSERT_EQ(run.m_nStatus, 0) << run.m_strErr;
    EXPECT_EQ(run.m_strOut,
              "Process finished. " + std::to_string(c.m_spec.frames) + " frames total.\n");
    for (int i = 0; i < c.m_spec.frames; ++i) {
        SRgbPicture still;
        ASSERT_TRUE(ReadPng(StillOf(video, i), still)) << i;
        EXPECT_EQ(still.m_nWidth, c.m_nWideWidth);
        EXPECT_EQ(still.FrameIndex(), i);
    }
    EXPECT_FALSE(fs::exists(StillOf(video, c.m_spec.frames)));
}

TEST_P(CliFormats, AviWithALosslessCodecDecodesToTheSameFrames) {
    const SFormatCase& c = GetParam();
    const std::string video = FreshClip("avi");
    SCliRun run = RunCli({"avi", video, "--codec", "ffv1"});
    ASSERT_EQ(run.m_nStatus, 0) << run.m_strErr;
    EXPECT_EQ(run.m_strOut, std::to_string(c.m_spec.frames) + " frames processed\n");
    auto frames = DecodeAllFrames(video + ".avi", c.m_nWideWidth, c.m_spec.height);
    ASSERT_EQ(static_cast<int>(frames.size()), c.m_spec.frames);
    for (int i = 0; i < c.m_spec.frames; ++i) {
        EXPECT_EQ(frames[static_cast<size_t>(i)].FrameIndex(), i);
    }
}

TEST_P(CliFormats, AverageIsTheMeanOfTheFrames) {
    const SFormatCase& c = GetParam();
    if (!c.m_bEveryCommand) {
        GTEST_SKIP() << "same path as the smaller MXF";
    }
    const std::string video = FreshClip("average");
    const std::string folder = fs::path(video).parent_path().string();
    const std::string title = fs::path(video).filename().string();
    SCliRun run = RunCli({"average", title}, folder);
    ASSERT_EQ(run.m_nStatus, 0) << run.m_strErr;
    EXPECT_EQ(run.m_strOut,
              "Process finished. " + std::to_string(c.m_spec.frames) + " frames total.\n");

    const int w = c.m_spec.width, h = c.m_spec.height;
    EXPECT_EQ(ReadText(folder + "/" + title + ".dim"),
              std::to_string(w) + " " + std::to_string(h) + " 3\n-type FLOAT\n");
    const std::string ima = ReadText(folder + "/" + title + ".ima");
    ASSERT_EQ(ima.size(), 12u * w * h);

    // The mean of the frames as the ffmpeg command decodes them, summed exactly.
    auto frames = DecodeAllFrames(video, w, h);
    ASSERT_EQ(static_cast<int>(frames.size()), c.m_spec.frames);
    std::vector<uint64_t> sums(3u * w * h, 0);  // planes red, green, blue; top row first
    for (const auto& frame : frames) {
        for (size_t p = 0; p < static_cast<size_t>(w) * h; ++p) {
            for (size_t ch = 0; ch < 3; ++ch) {
                sums[ch * w * h + p] += frame.m_pixels[p * 3 + ch];
            }
        }
    }
    // Lossless clips decode alike everywhere, so their mean is the exact one; others may
    // differ by a step of the colour conversion.
    const bool bLossless = c.m_spec.codecArgs[1] == "ffv1";
    const float tolerance = bLossless ? 0.0f : 4.0f / 255.0f;
    float worst = 0;
    for (size_t i = 0; i < sums.size(); ++i) {
        float value;
        std::memcpy(&value, ima.data() + i * 4, 4);
        const double mean = static_cast<double>(sums[i]) / (255.0 * frames.size());
        worst = std::max(worst, std::fabs(value - static_cast<float>(mean)));
    }
    EXPECT_LE(worst, tolerance);
}

INSTANTIATE_TEST_SUITE_P(Containers, CliFormats, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.m_pszName); });

// --- failures -------------------------------------------------------------------------

TEST(CliFailures, ExitWithOneAndNameTheFile) {
    const std::string clip = MakeClip(AviFfv1Clip(6));
    struct SCase {
        const char* m_pszName;
        const char* m_pszCommand;
        const char* m_pszBlocked;  // a folder made where this output goes ("" for none)
        long long m_llFileSizeLimit;
        const char* m_pszNamed;  // expected in standard error
    };
    const SCase kCases[] = {
        {"still in the way", "sequence", "clip.avi_0003.png", 0, "clip.avi_0003.png"},
        {"avi file in the way", "avi", "clip.avi.avi", 0, "clip.avi.avi"},
        {"volume in the way", "average", "clip.avi.ima", 0, "clip.avi.ima"},
        {"no room for stills", "sequence", "", 64, "clip.avi_000"},
        {"no room for a frame", "frame", "", 64, "clip.avi_0001.png"},
    };
    for (const SCase& c : kCases) {
        SCOPED_TRACE(c.m_pszName);
        const std::string video = CopyClip(clip, "fail", "clip.avi");
        const std::string folder = fs::path(video).parent_path().string();
        if (*c.m_pszBlocked) {
            fs::create_directory(folder + "/" + c.m_pszBlocked);
        }
        std::vector<std::string> args = {c.m_pszCommand, "clip.avi"};
        if (std::string(c.m_pszCommand) == "frame") {
            args.push_back("1");
        }
        SCliRun run = RunCli(args, folder, c.m_llFileSizeLimit);
        EXPECT_EQ(run.m_nStatus, 1) << run.m_strOut << run.m_strErr;
        EXPECT_NE(run.m_strErr.find(c.m_pszNamed), std::string::npos) << run.m_strErr;
    }

    // Inputs that are not a video.
    const std::string folder = MakeTempDir("fail-input");
    const std::string text = folder + "/notes.avi";
    std::ofstream(text) << "not a video\n";
    for (const std::string& input : {folder + "/missing.avi", text}) {
        SCliRun run = RunCli({"sequence", input});
        EXPECT_EQ(run.m_nStatus, 1);
        EXPECT_NE(run.m_strErr.find(input), std::string::npos) << run.m_strErr;
    }
}

}  // namespace
