// molvane-cli end to end: the real binary on clips whose frames carry their index.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/cli/CliTestUtil.h"
#include "tests/common/ReferringFiles.h"
#include "tests/common/ScopedEnv.h"
#include "tests/common/TestClips.h"
#include "tests/robust/support/RobustChecks.h"

namespace fs = std::filesystem;

namespace {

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
        {{"avi", clip, "--quality", "50"}, "\"uncompressed\""},
        {{"avi", clip, "--codec", "uncompressed", "--keyint", "5"}, "\"uncompressed\""},
        {{"avi", clip, "--codec", "mjpeg", "--keyint", "5"}, "\"mjpeg\""},
        {{"info", clip, "--json=no"}, "--json takes no value"},
        {{"info", clip, "--no-index-cache=1"}, "--no-index-cache takes no value"},
        {{"sequence", clip, "--help=x"}, "--help takes no value"},
        // -h as an option's value is that value, not a request for help.
        {{"sequence", clip, "--out", "-h"}, "--out -h"},
        // Outputs of two videos that would share a name: nothing is converted.
        {{"sequence", clip, clip}, "would both write"},
        {{"sequence", clip, "--codec", "ffv1"}, "--codec"},
        {{"frame", clip, "1", "--cache-mb", "-5"}, "--cache-mb"},
        {{"codecs", "--cache-mb", "5"}, "--cache-mb"},
        {{"sequence", clip, "--compression", "huge"}, "--compression"},
        {{"avi", clip, "--compression", "fast"}, "--compression"},
        // The stills' format, and the options that only some formats take.
        {{"sequence", clip, "--format", "gif"}, "--format takes png, jpg, bmp or ppm"},
        {{"avi", clip, "--format", "jpg"}, "--format"},
        {{"frame", clip, "1", "--quality", "50"}, "--quality applies to JPEG stills"},
        {{"sequence", clip, "--format", "bmp", "--quality", "90"}, "not to bmp stills"},
        {{"frame", clip, "1", "--format", "jpg", "--quality", "101"}, "--quality"},
        {{"sequence", clip, "--format", "ppm", "--compression", "fast"}, "--compression"},
        {{"sequence", clip, clip, "--format", "jpg"}, "_NNNN.jpg"},
    };
    for (const auto& c : kCases) {
        SCliRun run = RunCli(c.m_args);
        SCOPED_TRACE(c.m_args.empty() ? "(none)" : c.m_args[0]);
        EXPECT_EQ(run.m_nStatus, 2);
        EXPECT_NE(run.m_strErr.find(c.m_pszHint), std::string::npos) << run.m_strErr;
        EXPECT_NE(run.m_strErr.find("Usage"), std::string::npos);
        EXPECT_EQ(run.m_strOut, "");
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"sequence", clip, "-h"}, {"avi", "--help", clip}}) {
        SCliRun help = RunCli(args);
        EXPECT_EQ(help.m_nStatus, 0) << args.back();
        EXPECT_NE(help.m_strOut.find("molvane-cli average VIDEO"), std::string::npos);
    }
    // After "--", -h is a video like any other.
    SCliRun video = RunCli({"sequence", "--", "-h"}, MakeTempDir("dash-h"));
    EXPECT_EQ(video.m_nStatus, 1);
    EXPECT_NE(video.m_strErr.find("Cannot open -h"), std::string::npos) << video.m_strErr;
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
    {"avi_xvid", AviXvidClip(75), "clip.avi", "frames", false, 320, true},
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
                                    fs::path(StillName(title, n)).string() + "\n");
        SRgbPicture still;
        ASSERT_TRUE(ReadPngRgb(StillName(video, n), still)) << n;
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
        ASSERT_TRUE(ReadPngRgb(StillName(video, i), still)) << i;
        EXPECT_EQ(still.m_nWidth, c.m_nWideWidth);
        EXPECT_EQ(still.FrameIndex(), i);
    }
    EXPECT_FALSE(fs::exists(StillName(video, c.m_spec.frames)));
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
    // Without --out the average lands in the current folder, which is not the video's.
    const std::string video = FreshClip("average");
    const std::string folder = MakeTempDir("average-here");
    const std::string title = fs::path(video).filename().string();
    SCliRun run = RunCli({"average", video}, folder);
    ASSERT_EQ(run.m_nStatus, 0) << run.m_strErr;
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(video).parent_path()),
                            fs::directory_iterator()),
              1)
        << "something was written next to the video";
    EXPECT_EQ(run.m_strOut,
              "Process finished. " + std::to_string(c.m_spec.frames) + " frames total.\n");

    const int w = c.m_spec.width, h = c.m_spec.height;
    EXPECT_EQ(ReadFileBytes(folder + "/" + title + ".dim"),
              std::to_string(w) + " " + std::to_string(h) + " 3\n-type FLOAT\n");
    const std::vector<float> volume = ReadIma(folder + "/" + title + ".ima");
    ASSERT_EQ(volume.size(), 3u * w * h);

    // The mean of the frames as the ffmpeg command decodes them.
    const auto frames = DecodeAllFrames(video, w, h);
    ASSERT_EQ(static_cast<int>(frames.size()), c.m_spec.frames);
    const std::vector<float> mean = MeanOfFrames(frames);
    // Lossless clips decode alike everywhere, so their mean is the exact one; others may
    // differ by a step of the colour conversion.
    const bool bLossless = c.m_spec.codecArgs[1] == "ffv1";
    const float tolerance = bLossless ? 0.0f : 4.0f / 255.0f;
    float worst = 0;
    for (size_t i = 0; i < mean.size(); ++i) {
        worst = std::max(worst, std::fabs(volume[i] - mean[i]));
    }
    EXPECT_LE(worst, tolerance);
}

INSTANTIATE_TEST_SUITE_P(Containers, CliFormats, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.m_pszName); });

// --- orientation ----------------------------------------------------------------------

// Copies an MP4 with its track's matrix made a left-right mirror (the muxer writes none).
bool CopyMirrored(const std::string& from, const std::string& to) {
    std::string data = ReadFileBytes(from);
    const size_t box = data.find("tkhd");
    if (box == std::string::npos || box + 60 > data.size()) {
        return false;
    }
    // After the version, flags, times, track, duration, layer, group and volume: the
    // matrix, its first entry 1.0 in 16.16.
    const size_t matrix = box + 4 + 4 + (data[box + 4] == 0 ? 20 : 32) + 8 + 8;
    const char minusOne[4] = {'\xff', '\xff', 0, 0};
    data.replace(matrix, 4, minusOne, 4);
    std::ofstream(to, std::ios::binary) << data;
    return true;
}

// Phone clips whose display matrix turns or mirrors them: stills and AVI frames are shown upright
// as the ffmpeg command shows them (it turns them by default); --no-autorotate keeps them as
// stored.
// A video without a frame table in its container is read in full once and its index kept
// for the next run, unless --no-index-cache says otherwise.
TEST(CliKeptIndex, KeptUnlessTurnedOff) {
    const std::string cache = MakeTempDir("cli-kept-index");
    const SScopedEnv cacheHome("XDG_CACHE_HOME", cache.c_str());
    const std::string video = CopyClip(MakeClip(MkvH264Clip(20)), "cli-kept-index");
    const SCliRun off = RunCli({"info", video, "--no-index-cache"});
    EXPECT_EQ(off.m_nStatus, 0) << off.m_strErr;
    EXPECT_FALSE(fs::exists(cache + "/molvane"));
    const SCliRun first = RunCli({"info", "--json", video});
    EXPECT_EQ(first.m_nStatus, 0) << first.m_strErr;
    EXPECT_NE(first.m_strOut.find("\"frames\":20"), std::string::npos) << first.m_strOut;
    ASSERT_TRUE(fs::exists(cache + "/molvane"));
    const std::vector<std::string> kept = NamesIn(cache + "/molvane");
    ASSERT_EQ(kept.size(), 1u);
    // Reading a kept index marks it used (the least recently used go first): the second run
    // read it.
    const std::string file = cache + "/molvane/" + kept[0];
    const auto before = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(file, before);
    const SCliRun second = RunCli({"info", "--json", video});
    EXPECT_EQ(second.m_nStatus, 0) << second.m_strErr;
    EXPECT_NE(second.m_strOut.find("\"frames\":20"), std::string::npos) << second.m_strOut;
    EXPECT_EQ(NamesIn(cache + "/molvane"), kept);
    EXPECT_GT(fs::last_write_time(file), before + std::chrono::minutes(59));
}

// A video written over in place by another of the same size, its modification time put
// back: the kept index of the first is not used for the second.
TEST(CliKeptIndex, RewrittenInPlaceIsReadAgain) {
    const std::string cache = MakeTempDir("cli-kept-stale");
    const SScopedEnv cacheHome("XDG_CACHE_HOME", cache.c_str());
    const std::string video = CopyClip(MakeClip(MkvH264Clip(60)), "cli-kept-stale", "a.mkv");
    const SCliRun first = RunCli({"info", "--json", video});
    EXPECT_NE(first.m_strOut.find("\"frames\":60"), std::string::npos) << first.m_strOut;
    const auto modified = fs::last_write_time(video);
    std::string other = ReadFileBytes(MakeClip(MkvH264Clip(50)));
    ASSERT_LT(other.size(), fs::file_size(video));
    other.resize(fs::file_size(video), '\0');
    WriteFileBytes(video, other);  // the same file, truncated and written
    fs::last_write_time(video, modified);
    const SCliRun second = RunCli({"info", "--json", video});
    EXPECT_EQ(second.m_nStatus, 0) << second.m_strErr;
    EXPECT_NE(second.m_strOut.find("\"frames\":50"), std::string::npos) << second.m_strOut;
    ASSERT_EQ(RunCli({"frame", video, "49"}).m_nStatus, 0);
    SRgbPicture still;
    ASSERT_TRUE(ReadPngRgb(StillName(video, 49), still));
    EXPECT_EQ(still.FrameIndex(), 49);
    EXPECT_EQ(RunCli({"frame", video, "50"}).m_nStatus, 1);
}

TEST(CliOrientation, TurnedClipsAreWrittenAsFfmpegShowsThem) {
    const SClipSpec spec = Mp4H264Clip(8);
    const std::string stored = MakeClip(spec);
    const auto upright = DecodeAllFrames(stored, spec.width, spec.height);
    ASSERT_EQ(upright.size(), 8u);
    for (const int angle : {90, 180, 270, 0}) {  // 0: a mirror
        SCOPED_TRACE(angle);
        const std::string dir = MakeTempDir("turned");
        const std::string video = dir + "/turned.mp4";
        if (angle == 0) {
            ASSERT_TRUE(CopyMirrored(stored, video));
        } else {
            ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-i", stored, "-c", "copy",
                                  "-metadata:s:v:0", "rotate=" + std::to_string(angle), video}),
                      0);
        }
        const bool quarter = angle % 180 != 0;
        const int w = quarter ? spec.height : spec.width, h = quarter ? spec.width : spec.height;
        const auto shown = DecodeAllFrames(video, w, h);
        ASSERT_EQ(shown.size(), 8u);

        ASSERT_EQ(RunCli({"frame", video, "3"}).m_nStatus, 0);
        SRgbPicture still;
        ASSERT_TRUE(ReadPngRgb(StillName(video, 3), still));
        EXPECT_LT(MeanDifference(still, shown[3]), 1.0);
        EXPECT_GT(MeanDifference(shown[3], upright[3]), 10.0);  // ffmpeg did turn it
        if (angle == 90) {
            // The AVI writer takes the decoded picture where it can: not a turned one.
            ASSERT_EQ(RunCli({"avi", video, "--codec", "ffv1"}).m_nStatus, 0);
            const auto written = DecodeAllFrames(video + ".avi", w, h);
            ASSERT_EQ(written.size(), 8u);
            EXPECT_LT(MeanDifference(written[5], shown[5]), 1.0);
            // --no-autorotate holds for every command: the sequence, the AVI and the average
            // keep the stored orientation.
            ASSERT_EQ(RunCli({"sequence", video, "--from", "4", "--to", "4", "--no-autorotate"})
                          .m_nStatus,
                      0);
            ASSERT_TRUE(ReadPngRgb(StillName(video, 4), still));
            EXPECT_LT(MeanDifference(still, upright[4]), 1.0);
            ASSERT_EQ(RunCli({"avi", video, "--codec", "ffv1", "--no-autorotate"}).m_nStatus, 0);
            const auto stored = DecodeAllFrames(video + ".avi", spec.width, spec.height);
            ASSERT_EQ(stored.size(), 8u);
            EXPECT_LT(MeanDifference(stored[5], upright[5]), 1.0);
            ASSERT_EQ(RunCli({"average", video, "--out", dir, "--no-autorotate"}).m_nStatus, 0);
            EXPECT_EQ(ReadFileBytes(dir + "/turned.mp4.dim"), std::to_string(spec.width) + " " +
                                                                  std::to_string(spec.height) +
                                                                  " 3\n-type FLOAT\n");
        }
        ASSERT_EQ(RunCli({"frame", video, "3", "--no-autorotate"}).m_nStatus, 0);
        ASSERT_TRUE(ReadPngRgb(StillName(video, 3), still));
        EXPECT_EQ(still.FrameIndex(), 3);
        EXPECT_LT(MeanDifference(still, upright[3]), 1.0);
    }
}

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
        EXPECT_TRUE(NamesOutput(run.m_strErr, c.m_pszNamed)) << run.m_strErr;
        // Nothing that failed is reported done; a still that failed says so.
        for (const char* done : {"Processed frame", "Process finished", "frames processed"}) {
            EXPECT_EQ(run.m_strOut.find(done), std::string::npos) << run.m_strOut;
        }
        if (std::string(c.m_pszCommand) == "frame") {
            EXPECT_NE(run.m_strErr.find("Frame 1 could not be written: "), std::string::npos)
                << run.m_strErr;
        }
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

// A file that points at other files is refused, a name that looks like an address or a
// protocol is a local file, and nothing outside the named file is opened.
TEST(CliFailures, AVideoFileNeverMakesItReadOtherFiles) {
    std::vector<SReferringCase> cases;
    const std::string dir = MakeReferringFolder(&cases);
    for (const SReferringCase& c : cases) {
        SCOPED_TRACE(c.m_pszWhat);
        SOpenWatch watch(ReferredFiles(dir));
        ASSERT_TRUE(watch.Ok());
        SCliRun run = RunCli({"info", c.m_strName}, dir);
        EXPECT_EQ(run.m_nStatus, c.m_bOpens ? 0 : 1) << run.m_strOut << run.m_strErr;
        if (!c.m_bOpens) {
            EXPECT_NE(run.m_strErr.find(c.m_strName), std::string::npos) << run.m_strErr;
            EXPECT_NE(run.m_strErr.find(c.m_pszMessage), std::string::npos) << run.m_strErr;
        }
        EXPECT_EQ(watch.Opened(), std::vector<std::string>{});
    }
}

// A video that blocks when opened (a FIFO without a writer, as a stalled share would) is
// opened off the main thread: Ctrl+C ends the program at once, with no output.
TEST(CliFailures, AFileThatBlocksEndsOnInterrupt) {
    const std::string folder = MakeTempDir("cli-stalled");
    const std::string fifo = folder + "/stalled.mp4";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const char* command : {"info", "sequence"}) {
        SCOPED_TRACE(command);
        const pid_t pid = fork();
        if (pid == 0) {
            execl(MOLVANE_CLI_PATH, MOLVANE_CLI_PATH, command, fifo.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // well into the open
        ASSERT_EQ(kill(pid, SIGINT), 0);
        int status = 0;
        pid_t ended = 0;
        for (int i = 0; i < 300 && ended == 0; ++i) {
            ended = waitpid(pid, &status, WNOHANG);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (ended == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        EXPECT_EQ(ended, pid) << "still running 3 s after Ctrl+C";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    }
    EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"stalled.mp4"});
}

}  // namespace
