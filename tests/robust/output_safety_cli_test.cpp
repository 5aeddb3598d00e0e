// Outputs through molvane-cli that never collide and are never seen half written: two
// processes writing one name, a run killed with SIGKILL, the average's pair as it appears,
// and a frame asked for that does not decode.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "tests/common/TestClips.h"
#include "tests/robust/support/BrokenFiles.h"
#include "tests/robust/support/ChildRun.h"
#include "tests/robust/support/RobustChecks.h"

namespace fs = std::filesystem;

namespace {

SClipSpec Sized(int width, int height, int frames) {
    SClipSpec spec = AviFfv1Clip(frames);
    spec.width = width;
    spec.height = height;
    return spec;
}

// "W,H,N" of a video's first stream as ffprobe decodes it ("" when it cannot).
std::string Probe(const std::string& path) {
    std::string out;
    RunProgram({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                "-show_entries", "stream=width,height,nb_read_frames", "-of", "csv=p=0", path},
               &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == ',')) {
        out.pop_back();
    }
    return out;
}

// The size a .dim announces and the .ima's length agree (a pair from one writer).
::testing::AssertionResult WholePair(const std::string& base) {
    std::ifstream dim(base + ".dim");
    int width = 0, height = 0, planes = 0;
    if (!(dim >> width >> height >> planes)) {
        return ::testing::AssertionFailure() << base << ".dim unreadable";
    }
    std::error_code error;
    const auto size = fs::file_size(base + ".ima", error);
    if (error || size != 12u * width * height) {
        return ::testing::AssertionFailure()
               << base << ".dim announces " << width << "x" << height << ", the .ima holds "
               << (error ? std::string("nothing") : std::to_string(size) + " bytes");
    }
    return ::testing::AssertionSuccess();
}

// Two jobs writing the same names into one folder at the same time, as a parallel batch
// of a/clip.avi and b/clip.avi into one --out does: every output in the folder is whole
// and one job's, and nothing else is left there.
TEST(OutputSafety, TwoProcessesWritingOneNameLeaveOneWholeResult) {
    const SClipSpec specA = Sized(160, 120, 30), specB = Sized(96, 64, 45);
    const std::string root = MakeTempDir("race");
    for (const char* sub : {"a", "b", "out"}) {
        fs::create_directory(root + "/" + sub);
    }
    fs::copy_file(MakeClip(specA), root + "/a/clip.avi");
    fs::copy_file(MakeClip(specB), root + "/b/clip.avi");
    const std::string out = root + "/out";
    const std::string a = std::to_string(specA.width) + "," + std::to_string(specA.height) + ",";
    const std::string b = std::to_string(specB.width) + "," + std::to_string(specB.height) + ",";
    const struct {
        std::vector<std::string> m_args;
    } kCases[] = {{{"avi", "--codec", "ffv1"}}, {{"average"}}, {{"sequence", "--every", "3"}}};
    for (const auto& c : kCases) {
        // Enough rounds that the two runs' writes and commits meet.
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE(c.m_args[0] + ", round " + std::to_string(round));
            auto job = [&](const char* video) {
                std::vector<std::string> argv = {MOLVANE_CLI_PATH};
                argv.insert(argv.end(), c.m_args.begin(), c.m_args.end());
                argv.insert(argv.end(), {root + "/" + video + "/clip.avi", "--out", out});
                return std::async(std::launch::async, [argv] { return RunChild(argv); });
            };
            auto first = job("a");
            auto second = job("b");
            const SChildResult ra = first.get(), rb = second.get();
            ASSERT_EQ(ra.m_nStatus, 0) << ra.Describe();
            ASSERT_EQ(rb.m_nStatus, 0) << rb.Describe();
            for (const std::string& name : NamesIn(out)) {
                const std::string path = out + "/" + name;
                if (name == "clip.avi.avi") {
                    const std::string probe = Probe(path);
                    EXPECT_TRUE(probe == a + std::to_string(specA.frames) ||
                                probe == b + std::to_string(specB.frames))
                        << probe;
                } else if (name == "clip.avi.dim" || name == "clip.avi.ima") {
                    EXPECT_TRUE(WholePair(out + "/clip.avi"));
                } else {
                    const int number = std::atoi(name.c_str() + std::strlen("clip.avi_"));
                    ASSERT_EQ(path, StillName(out + "/clip.avi", number));
                    EXPECT_TRUE(IsReadablePng(path)) << name;
                }
            }
        }
    }
}

// A job killed with SIGKILL while writing leaves no temporary file and no partial output:
// only the stills it finished, each whole.
TEST(OutputSafety, AKilledRunLeavesNothingPartial) {
    const std::string source = MakeTempDir("killed-source") + "/long.avi";
    ASSERT_EQ(
        RunProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25",
                    "-frames:v", "1000", "-c:v", "mjpeg", "-q:v", "5", source}),
        0);
    const struct {
        std::vector<std::string> m_args;
    } kCases[] = {{{"avi", "--codec", "ffv1"}}, {{"average"}}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.m_args[0]);
        const std::string folder = MakeTempDir("killed");
        const std::string video = folder + "/long.avi";
        fs::copy_file(source, video);
        // What stood under the output's name before stays as it was.
        const bool avi = c.m_args[0] == "avi";
        const std::string older = "an older long.avi.avi";
        if (avi) {
            WriteFileBytes(video + ".avi", older);
        }
        std::vector<std::string> argv = {MOLVANE_CLI_PATH};
        argv.insert(argv.end(), c.m_args.begin(), c.m_args.end());
        argv.push_back("long.avi");
        const pid_t child = StartQuietProgram(argv, folder);
        ASSERT_GE(child, 0);
        // Killed while its output is open: the AVI's private file or the average's (made
        // once the sums are done), which name the folder.
        const std::string fds = "/proc/" + std::to_string(child) + "/fd";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool bWriting = false;
        while (!bWriting && std::chrono::steady_clock::now() < deadline) {
            std::error_code error;
            for (const auto& fd : fs::directory_iterator(fds, error)) {
                const std::string target = fs::read_symlink(fd.path(), error).string();
                bWriting |= target.rfind(folder + "/", 0) == 0 && target != video &&
                            target != video + ".avi";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(bWriting);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it could be killed";
        if (avi) {
            EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{"long.avi", "long.avi.avi"}));
            EXPECT_EQ(ReadFileBytes(video + ".avi"), older);
        } else {
            EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"long.avi"});
        }
    }
}

// The .ima is in place before its .dim: whoever sees a .dim finds the data it announces. The
// watcher may not be given the processor between the .dim's arrival and the run's end in
// every round on a busy machine; it must have seen one in some round.
TEST(OutputSafety, ADimNeverAnnouncesDataThatIsNotThere) {
    const std::string folder = MakeTempDir("pair");
    fs::copy_file(MakeClip(Sized(160, 120, 20)), folder + "/clip.avi");
    const std::string base = folder + "/clip.avi";
    int seenInAll = 0;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove(base + ".dim");
        fs::remove(base + ".ima");
        std::atomic<bool> bDone{false};
        int seen = 0;
        // Looks until a look begun after the run ended, so that the .dim is seen at least
        // once however the threads were scheduled.
        std::thread watcher([&] {
            for (bool last = false; !last;) {
                last = bDone;
                if (fs::exists(base + ".dim")) {
                    EXPECT_TRUE(WholePair(base));
                    ++seen;
                }
            }
        });
        SChildOptions options;
        options.m_strCwd = folder;
        const SChildResult run = RunChild({MOLVANE_CLI_PATH, "average", "clip.avi"}, options);
        bDone = true;
        watcher.join();
        EXPECT_EQ(run.m_nStatus, 0) << run.Describe();
        EXPECT_TRUE(WholePair(base));
        seenInAll += seen;
    }
    EXPECT_GT(seenInAll, 0) << "no round saw a .dim while it was being written";
}

// Runs molvane-cli in folder with its standard output on a pipe; at each line it prints,
// stops it (SIGSTOP), hands the line to check and lets it go on. Its exit status.
int RunStoppedAtEachLine(const std::vector<std::string>& args, const std::string& folder,
                         const std::function<void(const std::string&)>& check) {
    int out[2];
    if (pipe(out) != 0) {
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        if (chdir(folder.c_str()) != 0) {
            _exit(126);
        }
        std::vector<char*> argv = {const_cast<char*>(MOLVANE_CLI_PATH)};
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    FILE* lines = fdopen(out[0], "r");
    char line[4096];
    while (lines != nullptr && std::fgets(line, sizeof line, lines) != nullptr) {
        kill(child, SIGSTOP);
        check(line);
        kill(child, SIGCONT);
    }
    if (lines != nullptr) {
        std::fclose(lines);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every line that says a file is done ("Processed frame N -> NAME", "Process finished. N
// frames total.", "N frames processed") comes once the file is in place, whole: the
// program is stopped as the line is read, and the files are looked at then.
TEST(OutputSafety, EachDoneLineComesAfterItsFilesAreInPlace) {
    const std::string folder = MakeTempDir("done-lines");
    fs::copy_file(MakeClip(Sized(160, 120, 12)), folder + "/clip.avi");
    const std::string video = folder + "/clip.avi";
    int seen = 0;
    auto check = [&](const std::string& line) {
        int number = 0;
        char name[1024] = {};
        if (std::sscanf(line.c_str(), "Processed frame %d -> %1023s", &number, name) == 2) {
            EXPECT_TRUE(IsReadablePng(folder + "/" + name) || IsReadablePng(name)) << line;
            ++seen;
        } else if (const int stills = FinishedCount(line); stills > 0) {
            EXPECT_EQ(MissingStill(video, stills), "") << line;
            ++seen;
        } else if (std::sscanf(line.c_str(), "%d frames processed", &number) == 1) {
            EXPECT_TRUE(WholePair(video)) << line;
            ++seen;
        }
    };
    EXPECT_EQ(RunStoppedAtEachLine({"frame", "clip.avi", "2", "7"}, folder, check), 0);
    EXPECT_EQ(RunStoppedAtEachLine({"sequence", "clip.avi"}, folder, check), 0);
    EXPECT_EQ(RunStoppedAtEachLine({"average", "clip.avi", "--out", "."}, folder, check), 0);
    EXPECT_EQ(seen, 4);
}

// frame N on a picture that does not decode: exit 1, naming the frame and why, and nothing
// under its number; the frames before it are written.
TEST(OutputSafety, AFrameThatDoesNotDecodeIsNotWrittenUnderItsNumber) {
    const std::string folder = MakeTempDir("undecodable");
    const std::string whole = folder + "/whole.avi";
    ASSERT_EQ(
        RunProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25",
                    "-frames:v", "12", "-c:v", "mjpeg", whole}),
        0);
    // Frame 5's JPEG data zeroed: the container and its index stay whole.
    std::vector<uint8_t> bytes = ReadBytes(whole);
    const std::string movi = "movi", chunk = "00dc";
    size_t at = std::search(bytes.begin(), bytes.end(), movi.begin(), movi.end()) - bytes.begin();
    for (int frame = 0; frame <= 5; ++frame) {
        at = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(at) + 4, bytes.end(),
                         chunk.begin(), chunk.end()) -
             bytes.begin();
        ASSERT_LT(at, bytes.size());
    }
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at) + 8, size, 0);
    const std::string video = folder + "/broken.avi";
    WriteBytes(video, bytes);
    fs::remove(whole);

    SChildOptions options;
    options.m_strCwd = folder;
    const SChildResult run =
        RunChild({MOLVANE_CLI_PATH, "frame", "broken.avi", "4", "5", "6"}, options);
    EXPECT_EQ(run.m_nStatus, 1) << run.Describe();
    EXPECT_EQ(run.m_strOut, "Processed frame 4 -> broken.avi_0004.png\n");
    EXPECT_NE(run.m_strErr.find("frame 5 of broken.avi could not be decoded"), std::string::npos)
        << run.m_strErr;
    EXPECT_TRUE(IsReadablePng(StillName(video, 4)));
    EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{"broken.avi", "broken.avi_0004.png"}));
}

}  // namespace
