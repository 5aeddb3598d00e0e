// molvane-cli for batch work: several videos, frame ranges, an output folder, JSON, the
// temporary-name rule, and one process per video under GNU parallel.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/cli/CliTestUtil.h"
#include "tests/common/TestClips.h"

namespace fs = std::filesystem;

namespace {

// Two clips side by side in a fresh folder (a.avi 12 frames, b.mp4 14 frames) and an
// empty output folder beside them.
struct SBatch {
    SBatch() {
        folder = MakeTempDir("batch");
        a = folder + "/a.avi";
        b = folder + "/b.mp4";
        fs::copy_file(MakeClip(AviFfv1Clip(12)), a);
        fs::copy_file(MakeClip(Mp4H264Clip(14)), b);
        out = folder + "/out";
        fs::create_directory(out);
    }
    std::string folder, a, b, out;
};

TEST(CliBatch, RangesStepsAndTheOutFolder) {
    struct SCase {
        const char* m_pszName;
        std::vector<std::string> m_extra;  // options, placed before or after the videos
        bool m_bOptionsFirst;
        std::vector<int> m_a;  // the frames of a.avi that become stills
        std::vector<int> m_b;  // those of b.mp4
    };
    const SCase kCases[] = {
        {"range and step",
         {"--from", "2", "--to", "9", "--every", "3"},
         false,
         {2, 5, 8},
         {2, 5, 8}},
        {"options first", {"--every=5"}, true, {0, 5, 10}, {0, 5, 10}},
        {"from only", {"--from", "10"}, false, {10, 11}, {10, 11, 12, 13}},
        {"one frame", {"--from", "7", "--to", "7"}, true, {7}, {7}},
    };
    for (const SCase& c : kCases) {
        SCOPED_TRACE(c.m_pszName);
        SBatch batch;
        std::vector<std::string> args = {"sequence"};
        std::vector<std::string> options = c.m_extra;
        options.insert(options.end(), {"--out", batch.out});
        if (c.m_bOptionsFirst) {
            args.insert(args.end(), options.begin(), options.end());
        }
        args.insert(args.end(), {batch.a, batch.b});
        if (!c.m_bOptionsFirst) {
            args.insert(args.end(), options.begin(), options.end());
        }
        const SCliRun run = RunCli(args);
        ASSERT_EQ(run.m_nStatus, 0) << run.m_strErr;
        std::vector<std::string> expected;
        for (int n : c.m_a) {
            expected.push_back(fs::path(StillName("a.avi", n)).string());
            EXPECT_EQ(ReadPngIndex(StillName(batch.out + "/a.avi", n)), n);
        }
        for (int n : c.m_b) {
            expected.push_back(fs::path(StillName("b.mp4", n)).string());
            EXPECT_EQ(ReadPngIndex(StillName(batch.out + "/b.mp4", n)), n);
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(NamesIn(batch.out), expected);
        // Nothing lands beside the videos.
        EXPECT_EQ(NamesIn(batch.folder), (std::vector<std::string>{"a.avi", "b.mp4", "out"}));
    }
}

TEST(CliBatch, AviAndAverageHoldTheSelectedFrames) {
    SBatch batch;
    SCliRun run = RunCli({"avi", batch.a, "--codec", "ffv1", "--from", "3", "--to", "10", "--every",
                          "2", "--out", batch.out});
    ASSERT_EQ(run.m_nStatus, 0) << run.m_strErr;
    EXPECT_EQ(run.m_strOut, "4 frames processed\n");
    std::vector<int> indexes;
    for (const auto& frame : DecodeAllFrames(batch.out + "/a.avi.avi", 320, 240)) {
        indexes.push_back(frame.FrameIndex());
    }
    EXPECT_EQ(indexes, (std::vector<int>{3, 5, 7, 9}));

    run = RunCli({"average", "--every", "4", batch.a, "--out", batch.out});
    ASSERT_EQ(run.m_nStatus, 0) << run.m_strErr;
    EXPECT_EQ(run.m_strOut, "Process finished. 3 frames total.\n");
    // The mean of frames 0, 4 and 8, computed from the ffmpeg command's decode.
    const auto frames = DecodeAllFrames(batch.a, 320, 240);
    ASSERT_EQ(frames.size(), 12u);
    const std::vector<float> mean = MeanOfFrames(frames, {0, 4, 8});
    const std::vector<float> volume = ReadIma(batch.out + "/a.avi.ima");
    ASSERT_EQ(volume.size(), mean.size());
    float worst = 0;
    for (size_t i = 0; i < volume.size(); ++i) {
        worst = std::max(worst, std::fabs(volume[i] - mean[i]));
    }
    EXPECT_LE(worst, 1e-6f);
    EXPECT_TRUE(fs::exists(batch.out + "/a.avi.dim"));
}

TEST(CliBatch, OneMissingVideoOrOneOutOfRangeFailsAlone) {
    SBatch batch;
    const std::string missing = batch.folder + "/missing.avi";
    SCliRun run = RunCli({"sequence", batch.a, missing, batch.b, "--to", "1", "--out", batch.out});
    EXPECT_EQ(run.m_nStatus, 1);
    EXPECT_NE(run.m_strErr.find(missing), std::string::npos) << run.m_strErr;
    EXPECT_EQ(ReadPngIndex(batch.out + "/a.avi_0001.png"), 1);
    EXPECT_EQ(ReadPngIndex(batch.out + "/b.mp4_0001.png"), 1);

    // a.avi has 12 frames, b.mp4 14: a range beyond a.avi's names it and its count, and
    // b.mp4 is still converted.
    run = RunCli({"sequence", batch.a, batch.b, "--from", "12", "--out", batch.out});
    EXPECT_EQ(run.m_nStatus, 1);
    EXPECT_NE(run.m_strErr.find(batch.a + ", which has 12 frames"), std::string::npos)
        << run.m_strErr;
    EXPECT_EQ(ReadPngIndex(batch.out + "/b.mp4_0012.png"), 12);
    EXPECT_EQ(ReadPngIndex(batch.out + "/b.mp4_0013.png"), 13);
    EXPECT_FALSE(fs::exists(batch.out + "/a.avi_0012.png"));
}

// Outputs that two videos of one call would both write: refused before anything is
// converted, naming both videos and the file.
TEST(CliBatch, SameNamedOutputsAreRefusedBeforeAnything) {
    SBatch batch;
    fs::create_directories(batch.folder + "/x");
    fs::create_directories(batch.folder + "/y");
    const std::string first = batch.folder + "/x/clip.avi";
    const std::string second = batch.folder + "/y/clip.avi";
    fs::copy_file(batch.a, first);
    fs::copy_file(batch.a, second);
    const struct {
        std::vector<std::string> m_args;
        std::string m_strName;  // the file named
    } kCases[] = {
        {{"sequence", first, second, "--out", batch.out}, batch.out + "/clip.avi_NNNN.png"},
        {{"avi", first, second, "--out", batch.out + "/"}, batch.out + "/clip.avi.avi"},
        {{"average", first, second}, "clip.avi.dim"},  // both in the current folder
        // The same video twice, spelled two ways.
        {{"sequence", first, batch.folder + "/y/../x/clip.avi"},
         batch.folder + "/y/../x/clip.avi_NNNN.png"},
        {{"avi", batch.a, batch.a + ".avi"}, batch.a + ".avi"},  // an output that is a video
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.m_args[0] + " " + c.m_strName);
        const SCliRun run = RunCli(c.m_args, batch.out);
        EXPECT_EQ(run.m_nStatus, 2);
        EXPECT_NE(run.m_strErr.find(" write " + c.m_strName + ","), std::string::npos)
            << run.m_strErr;
        EXPECT_NE(run.m_strErr.find(" " + c.m_args[1] + " "), std::string::npos) << run.m_strErr;
        EXPECT_NE(run.m_strErr.find(" " + c.m_args[2]), std::string::npos) << run.m_strErr;
        EXPECT_EQ(run.m_strOut, "");
        EXPECT_TRUE(NamesIn(batch.out).empty());
    }
}

TEST(CliBatch, InfoJsonOneObjectPerLine) {
    SBatch batch;
    const std::string text = batch.folder + "/notes.avi";
    std::ofstream(text) << "not a video\n";
    const SCliRun run = RunCli({"info", "--json", batch.a, text, batch.b});
    EXPECT_EQ(run.m_nStatus, 1);
    std::istringstream lines(run.m_strOut);
    std::string line;
    std::vector<std::string> objects;
    while (std::getline(lines, line)) {
        objects.push_back(line);
    }
    ASSERT_EQ(objects.size(), 3u) << run.m_strOut;
    EXPECT_EQ(objects[0], "{\"file\":\"" + batch.a +
                              "\",\"width\":320,\"height\":240,\"frames\":12,\"rate\":25,"
                              "\"time_format\":\"frames\",\"mxf\":false}");
    EXPECT_EQ(objects[1].rfind("{\"file\":\"" + text + "\",\"error\":\"", 0), 0u) << objects[1];
    EXPECT_NE(objects[2].find("\"frames\":14"), std::string::npos) << objects[2];
}

// Every field of the object on the files that set them apart, under names that JSON must
// escape: a quote, a backslash, a tab and another control character; non-ASCII passes as
// UTF-8.
TEST(CliBatch, InfoJsonEscapesTheNameAndTellsEveryField) {
    SClipSpec ntsc = AviFfv1Clip(10);
    ntsc.rate = "30000/1001";
    SClipSpec h264Ps;  // H.264 in an MPEG program stream: pictures without a time
    h264Ps.ext = "mpg";
    h264Ps.codecArgs = {"-c:v", "libx264", "-preset",  "veryfast",
                        "-bf",  "3",       "-pix_fmt", "yuv420p"};
    h264Ps.frames = 20;
    struct SCase {
        const char* m_pszName;  // the file's name
        const char* m_pszEscaped;
        SClipSpec m_spec;
        const char* m_pszFrames;  // "" where the count is an estimate from the duration
        const char* m_pszRest;    // the object after "frames"
    };
    const SCase kCases[] = {
        {"q\"b\\c\td\x01\xc3\xa9.avi", "q\\\"b\\\\c\\u0009d\\u0001\xc3\xa9.avi", ntsc, "10",
         ",\"rate\":29.97,\"time_format\":\"frames\",\"mxf\":false}"},
        {"clip.mxf", "clip.mxf", MxfMpeg2Clip(320, 240, 4), "4",
         ",\"rate\":25,\"time_format\":\"frames\",\"mxf\":true}"},
        {"clip.mpg", "clip.mpg", h264Ps, "",
         ",\"rate\":25,\"time_format\":\"media time\",\"mxf\":false}"},
    };
    const std::string folder = MakeTempDir("info-json");
    for (const SCase& c : kCases) {
        SCOPED_TRACE(c.m_pszEscaped);
        const std::string video = folder + "/" + c.m_pszName;
        fs::copy_file(MakeClip(c.m_spec), video);
        const SCliRun run = RunCli({"info", "--json", c.m_pszName}, folder);
        ASSERT_EQ(run.m_nStatus, 0) << run.m_strErr;
        const std::string head = std::string("{\"file\":\"") + c.m_pszEscaped +
                                 "\",\"width\":320,\"height\":240,\"frames\":";
        ASSERT_EQ(run.m_strOut.rfind(head, 0), 0u) << run.m_strOut;
        const std::string rest = std::string(c.m_pszRest) + "\n";
        ASSERT_GE(run.m_strOut.size(), head.size() + rest.size()) << run.m_strOut;
        EXPECT_EQ(run.m_strOut.substr(run.m_strOut.size() - rest.size()), rest) << run.m_strOut;
        const std::string frames =
            run.m_strOut.substr(head.size(), run.m_strOut.size() - head.size() - rest.size());
        if (*c.m_pszFrames != '\0') {
            EXPECT_EQ(frames, c.m_pszFrames);
        } else {
            EXPECT_GT(std::atoi(frames.c_str()), 0) << run.m_strOut;
        }
    }
}

TEST(CliBatch, InfoWhoseLinesCannotBeWrittenFails) {
    SBatch batch;
    for (const char* pszJson : {"", " --json"}) {
        const std::string command = std::string("'") + MOLVANE_CLI_PATH + "' info '" + batch.a +
                                    "'" + pszJson + " >/dev/full 2>/dev/null";
        const int nStatus = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(nStatus)) << command;
        EXPECT_EQ(WEXITSTATUS(nStatus), 1) << command;
    }
}

TEST(CliBatch, FramesInTheOrderGivenAndOnePastTheEndFailsAfterThem) {
    SBatch batch;
    const SCliRun run = RunCli({"frame", batch.b, "9", "2", "13", "14", "3", "--out", batch.out});
    EXPECT_EQ(run.m_nStatus, 1);
    EXPECT_EQ(run.m_strOut,
              "Processed frame 9 -> b.mp4_0009.png\nProcessed frame 2 -> b.mp4_0002.png\n"
              "Processed frame 13 -> b.mp4_0013.png\n");
    EXPECT_NE(run.m_strErr.find("14"), std::string::npos) << run.m_strErr;
    for (int n : {9, 2, 13}) {
        EXPECT_EQ(ReadPngIndex(StillName(batch.out + "/b.mp4", n)), n);
    }
    EXPECT_FALSE(fs::exists(StillName(batch.out + "/b.mp4", 3)));
}

// With the cache off or holding a few frames, frames are still the ones asked for.
TEST(CliBatch, FramesAreExactWithTheCacheOffOrTiny) {
    SBatch batch;
    for (const char* mb : {"0", "1"}) {
        const SCliRun run =
            RunCli({"frame", batch.b, "9", "2", "3", "--cache-mb", mb, "--out", batch.out});
        ASSERT_EQ(run.m_nStatus, 0) << run.m_strErr;
        for (int n : {9, 2, 3}) {
            EXPECT_EQ(ReadPngIndex(StillName(batch.out + "/b.mp4", n)), n) << mb;
        }
    }
}

// A job killed in the middle of a sequence leaves only complete stills under their final
// names, and nothing unfinished under any name.
TEST(CliBatch, AKilledSequenceLeavesOnlyCompleteStills) {
    const std::string folder = MakeTempDir("killed");
    const std::string video = folder + "/long.avi";
    // Large enough frames that the run lasts a few seconds.
    ASSERT_EQ(
        RunProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25",
                    "-frames:v", "250", "-c:v", "mjpeg", "-q:v", "5", video}),
        0);
    const pid_t child = StartQuietProgram({MOLVANE_CLI_PATH, "sequence", video});
    ASSERT_GE(child, 0);
    // Kill it once a few stills are in place.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && !fs::exists(StillName(video, 8))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it could be killed";
    int finals = 0;
    for (const std::string& name : NamesIn(folder)) {
        if (name == "long.avi") {
            continue;
        }
        SRgbPicture still;
        ASSERT_TRUE(ReadPngRgb(folder + "/" + name, still)) << name;
        EXPECT_EQ(still.m_nWidth, 1280) << name;
        EXPECT_EQ(still.m_nHeight, 720) << name;
        ++finals;
    }
    EXPECT_GE(finals, 8);
    EXPECT_LT(finals, 250);
}

// One process per video under GNU parallel, each job's exit status checked.
TEST(CliBatch, GnuParallelConvertsAFolderOneProcessPerVideo) {
    if (RunProgram({"parallel", "--version"}) != 0) {
        GTEST_SKIP() << "GNU parallel is not installed (scripts/deps.sh installs it)";
    }
    const std::string folder = MakeTempDir("parallel");
    const std::string out = folder + "/out";
    fs::create_directory(out);
    for (const char* name : {"one.avi", "two.avi", "three.avi"}) {
        fs::copy_file(MakeClip(AviFfv1Clip(6)), folder + "/" + name);
    }
    const std::string joblog = folder + "/jobs.log";
    std::string output;
    const int status = RunProgram(
        {"sh", "-c",
         "parallel --will-cite --halt never --joblog " + joblog + " " + MOLVANE_CLI_PATH +
             " sequence {} --out " + out + " ::: " + folder + "/*.avi"},
        &output);
    EXPECT_EQ(status, 0) << output;
    // Every job is listed with exit status 0 (the seventh column of the job log).
    std::ifstream log(joblog);
    std::string line;
    std::getline(log, line);  // the header
    int jobs = 0;
    while (std::getline(log, line)) {
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 7; ++i) {
            fields >> field;
        }
        EXPECT_EQ(field, "0") << line;
        ++jobs;
    }
    EXPECT_EQ(jobs, 3);
    for (const char* name : {"one.avi", "two.avi", "three.avi"}) {
        for (int n = 0; n < 6; ++n) {
            EXPECT_EQ(ReadPngIndex(StillName(out + "/" + name, n)), n) << name;
        }
    }
}

}  // namespace
