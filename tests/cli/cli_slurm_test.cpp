// molvane-cli submit on a real Slurm cluster of one node, started and stopped by the test: a
// video in parts gives what one process gives (the average byte for byte, the FFV1 AVI
// frame for frame, the same stills), leaves no part file, and a failed task is named with
// its log. Names are passed to the jobs as they are, never as shell syntax.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "tests/cli/CliTestUtil.h"
#include "tests/cli/SlurmCluster.h"
#include "tests/common/TestClips.h"

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string FrameMd5(const std::string& video) {
    std::string out;
    EXPECT_EQ(RunProgram({"ffmpeg", "-v", "error", "-i", video, "-f", "framemd5", "-"}, &out), 0);
    return out;
}

bool HasPartFiles(const std::string& folder) {
    for (const std::string& name : NamesIn(folder)) {
        if (name.ends_with(".part")) {
            return true;
        }
    }
    return false;
}

class CliSlurm : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_strUnavailable = SSlurmCluster::Unavailable();
        if (!s_strUnavailable.empty()) {
            return;
        }
        s_pCluster = new SSlurmCluster;
        std::string why;
        if (!s_pCluster->Start(why)) {
            s_strUnavailable = "the cluster did not start: " + why;
            s_bFailed = true;
        }
    }
    static void TearDownTestSuite() {
        delete s_pCluster;
        s_pCluster = nullptr;
    }
    void SetUp() override {
        // Slurm that cannot run here at all is skipped, saying why; a cluster that could
        // run but did not start is a failure.
        ASSERT_FALSE(s_bFailed) << s_strUnavailable;
        if (!s_strUnavailable.empty()) {
            GTEST_SKIP() << s_strUnavailable;
        }
    }

    // A clip of 1000 frames, one key frame every 250 (1080p; smaller under the sanitizers,
    // which run every frame many times slower), made once for the tests of this program.
    static const std::string& LongClip() {
        static const std::string clip = [] {
            const int width = kSanitized ? 480 : 1920;
            const int height = kSanitized ? 270 : 1080;
            const std::string path = MakeTempDir("slurm-clip") + "/long clip.mp4";
            EXPECT_EQ(RunProgram({"ffmpeg",
                                  "-v",
                                  "error",
                                  "-y",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  NumberedSource(width, height, "25", 40),
                                  "-c:v",
                                  "libx264",
                                  "-preset",
                                  "veryfast",
                                  "-g",
                                  "250",
                                  "-keyint_min",
                                  "250",
                                  "-sc_threshold",
                                  "0",
                                  "-bf",
                                  "3",
                                  "-pix_fmt",
                                  "yuv420p",
                                  path}),
                      0);
            return path;
        }();
        return clip;
    }

    static SSlurmCluster* s_pCluster;
    static std::string s_strUnavailable;
    static bool s_bFailed;
};

SSlurmCluster* CliSlurm::s_pCluster = nullptr;
std::string CliSlurm::s_strUnavailable;
bool CliSlurm::s_bFailed = false;

// Runs the command once in one process and once on the cluster in parts; returns the two
// output folders.
std::pair<std::string, std::string> OneAndParts(const std::string& clip,
                                                const std::vector<std::string>& command, int parts,
                                                const std::string& tag) {
    const std::string one = MakeTempDir(tag + "-one");
    const std::string split = MakeTempDir(tag + "-parts");
    std::vector<std::string> args = command;
    args.insert(args.begin() + 1, clip);
    args.insert(args.end(), {"--out", one});
    const SCliRun run = RunCli(args);
    EXPECT_EQ(run.m_nStatus, 0) << run.m_strErr;
    std::vector<std::string> submit = {"submit"};
    submit.insert(submit.end(), args.begin(), args.end() - 1);
    submit.insert(submit.end(), {split, "--parts", std::to_string(parts), "--wait"});
    const SCliRun submitted = RunCli(submit);
    EXPECT_EQ(submitted.m_nStatus, 0) << submitted.m_strOut << submitted.m_strErr;
    std::printf("%s", submitted.m_strOut.c_str());
    EXPECT_NE(submitted.m_strOut.find("parts job"), std::string::npos);
    EXPECT_NE(submitted.m_strOut.find(": done (job"), std::string::npos);
    EXPECT_FALSE(HasPartFiles(split)) << "a part file is left in " << split;
    return {one, split};
}

TEST_F(CliSlurm, AverageInFourPartsIsTheOneProcessAverage) {
    const auto [one, split] = OneAndParts(LongClip(), {"average"}, 4, "slurm-average");
    for (const char* ext : {".dim", ".ima"}) {
        const std::string a = ReadFile(one + "/long clip.mp4" + ext);
        EXPECT_FALSE(a.empty());
        EXPECT_TRUE(a == ReadFile(split + "/long clip.mp4" + ext)) << ext;
    }
    // The scripts and every task's log stay beside the outputs.
    const std::vector<std::string> names = NamesIn(split);
    EXPECT_NE(std::find(names.begin(), names.end(), "long clip.mp4.parts.sbatch"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "long clip.mp4.merge.sbatch"), names.end());
}

TEST_F(CliSlurm, FfvAviInThreePartsIsTheOneProcessAviFrameForFrame) {
    const auto [one, split] = OneAndParts(LongClip(), {"avi", "--codec", "ffv1"}, 3, "slurm-avi");
    EXPECT_EQ(FrameMd5(one + "/long clip.mp4.avi"), FrameMd5(split + "/long clip.mp4.avi"));
}

TEST_F(CliSlurm, SequenceInThreePartsWritesTheSameStills) {
    const auto [one, split] = OneAndParts(LongClip(), {"sequence", "--every", "5"}, 3, "slurm-seq");
    std::vector<std::string> stills;
    for (const std::string& name : NamesIn(one)) {
        stills.push_back(name);
        EXPECT_TRUE(ReadFile(one + "/" + name) == ReadFile(split + "/" + name)) << name;
    }
    EXPECT_EQ(stills.size(), 200u);
}

TEST_F(CliSlurm, NamesReachTheJobsAsTheyAre) {
    // Quotes, a command substitution, a back quote, a line feed and a leading dash.
    const std::string folder = MakeTempDir("slurm-names");
    const std::string name = "-it's $(touch PWNED) `touch PWNED`\nx.avi";
    const std::string video = CopyClip(MakeClip(AviMjpegClip(40)), "slurm-names-video", name);
    const SCliRun run =
        RunCli({"submit", "average", video, "--parts", "2", "--out", folder, "--wait"}, folder);
    EXPECT_EQ(run.m_nStatus, 0) << run.m_strOut << run.m_strErr;
    EXPECT_TRUE(fs::exists(folder + "/" + name + ".ima"));
    EXPECT_FALSE(HasPartFiles(folder));
    for (const std::string& place : {folder, fs::path(video).parent_path().string()}) {
        EXPECT_FALSE(fs::exists(place + "/PWNED")) << place;
    }
}

TEST_F(CliSlurm, AFailedTaskIsNamedWithItsLog) {
    const std::string folder = MakeTempDir("slurm-failed");
    const std::string video = CopyClip(MakeClip(AviMjpegClip(40)), "slurm-failed-video");
    // Held until the video is damaged, so that every task fails on it.
    auto submit = std::async(std::launch::async, [&] {
        return RunCli({"submit", "average", video, "--parts", "2", "--out", folder, "--wait", "--",
                       "--hold"});
    });
    // However the test leaves, no job stays held: the submit waiting for them ends.
    struct SCancelAll {
        ~SCancelAll() { RunProgram({"scancel", "--partition=test"}); }
    } cancelAll;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::string jobs;
    while (!fs::exists(folder + "/" + fs::path(video).filename().string() + ".merge.sbatch") ||
           jobs.find("molvane-merge") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "no job was submitted";
        jobs.clear();
        RunProgram({"squeue", "--noheader", "--format=%i %j"}, &jobs);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::ofstream(video, std::ios::binary | std::ios::trunc) << "not a video any more";
    std::istringstream lines(jobs);
    std::string id, jobName;  // the array (as ID_[0-1]) and the merge
    while (lines >> id >> jobName) {
        ASSERT_EQ(RunProgram({"scontrol", "release", id.substr(0, id.find('_'))}), 0) << id;
    }
    const SCliRun run = submit.get();
    EXPECT_EQ(run.m_nStatus, 1) << run.m_strOut;
    EXPECT_NE(run.m_strErr.find("part 0-"), std::string::npos) << run.m_strErr;
    EXPECT_NE(run.m_strErr.find("ended FAILED, exit 1:0; its log: " + folder + "/molvane-"),
              std::string::npos)
        << run.m_strErr;
    EXPECT_FALSE(fs::exists(folder + "/" + fs::path(video).filename().string() + ".dim"));
}

// Without the cluster's commands submit says so before anything else.
TEST(CliSubmit, WithoutSbatchOnPathIsAUsageError) {
    const std::string clip = MakeClip(AviMjpegClip(10));
    const std::string empty = MakeTempDir("no-slurm");
    const char* path = std::getenv("PATH");
    const std::string saved = path ? path : "";
    setenv("PATH", empty.c_str(), 1);
    const SCliRun run = RunCli({"submit", "average", clip, "--parts", "2"});
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(run.m_nStatus, 2);
    EXPECT_NE(run.m_strErr.find("sbatch was not found on PATH"), std::string::npos) << run.m_strErr;
    // The scripts a dry run prints need no cluster.
    const SCliRun dry = RunCli({"submit", "avi", clip, "--parts", "2", "--codec", "ffv1",
                                "--dry-run", "--", "--partition=video"});
    EXPECT_EQ(dry.m_nStatus, 0) << dry.m_strErr;
    EXPECT_NE(dry.m_strOut.find("#SBATCH --array=0-1"), std::string::npos) << dry.m_strOut;
    EXPECT_NE(dry.m_strOut.find("'--codec' 'ffv1'"), std::string::npos) << dry.m_strOut;
    EXPECT_NE(dry.m_strOut.find("'--partition=video'"), std::string::npos) << dry.m_strOut;
    for (const std::string& name : NamesIn(fs::path(clip).parent_path().string())) {
        EXPECT_FALSE(name.ends_with(".sbatch")) << name;  // a dry run writes nothing
    }
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"submit", "average", clip},
             {"submit", "info", clip, "--parts", "2"},
             {"submit", "average", clip, "--parts", "2", "--part", "0-4"},
             {"submit", "average", clip, "--parts", "x"}}) {
        EXPECT_EQ(RunCli(args).m_nStatus, 2) << args[1];
    }
}

}  // namespace
