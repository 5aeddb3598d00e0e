// Output failures through molvane-cli: folders that cannot be written, a disk that fills
// during a run, read-only files in the way, and names that are long, non-ASCII or hold
// spaces and "%". A failure names the file and the reason, the run ends by itself and
// nothing that was not written is reported as written. Cases that must also hold for
// root (as in CI) use a file-size limit, /dev/full or a file where a folder should be;
// the permission cases run the program as an unprivileged user when the test is root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "tests/robust/support/RobustChecks.h"
#include "tests/robust/support/ChildRun.h"
#include "tests/common/TestClips.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 8;

SClipSpec Clip() {
    SClipSpec spec = AviFfv1Clip(kFrames);
    spec.width = 64;
    spec.height = 48;
    return spec;
}

// A folder anyone may enter and write, holding the clip under name.
std::string Stage(const std::string& tag, const std::string& name) {
    const std::string folder = MakeTempDir(tag);
    fs::permissions(folder, fs::perms::all);
    fs::copy_file(MakeClip(Clip()), folder + "/" + name);
    fs::permissions(folder + "/" + name, fs::perms::owner_read | fs::perms::owner_write |
                                             fs::perms::group_read | fs::perms::others_read);
    return folder;
}

// The program where an unprivileged user can run it: the build folder may lie under a
// folder only its owner may enter (a checkout made in a mktemp folder).
const std::string& ReachableCli() {
    static const std::string path = [] {
        const std::string folder = MakeTempDir("robust-cli");
        const auto readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;
        fs::permissions(folder, readable);
        const std::string copy = folder + "/molvane-cli";
        fs::copy_file(MOLVANE_CLI_PATH, copy);
        fs::permissions(copy, readable);
        return copy;
    }();
    return path;
}

SChildResult Cli(const std::string& command, const std::string& folder, const std::string& name,
                 SChildOptions options = {}) {
    options.m_strCwd = folder;
    const std::string program = options.m_bUnprivileged ? ReachableCli() : MOLVANE_CLI_PATH;
    return RunChild({program, command, name}, options);
}

struct SFailureCase {
    const char* m_pszName;
    const char* m_pszCommand;
    // Prepares the folder holding clip.avi; may set the child's options.
    std::function<void(const std::string& folder, SChildOptions& options)> m_fnSetUp;
    const char* m_pszNamed;   // the file the message must name
    const char* m_pszReason;  // the system's reason it must give
};

TEST(OutputFailures, EachNamesTheFileAndTheReasonAndClaimsNothing) {
    const auto readOnlyFolder = [](const std::string& folder, SChildOptions& options) {
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
        options.m_bUnprivileged = true;
    };
    const auto readOnlyFile = [](const char* name) {
        return [name](const std::string& folder, SChildOptions& options) {
            const std::string path = folder + "/" + name;
            FILE* file = std::fopen(path.c_str(), "wb");
            std::fclose(file);
            chmod(path.c_str(), 0444);
            options.m_bUnprivileged = true;
        };
    };
    const SFailureCase kCases[] = {
        {"folder not writable, sequence", "sequence", readOnlyFolder, "clip.avi_0000.png",
         "Permission denied"},
        {"folder not writable, avi", "avi", readOnlyFolder, "clip.avi.avi", "Permission denied"},
        {"folder not writable, average", "average", readOnlyFolder, "clip.avi.dim",
         "Permission denied"},
        {"read-only still in the way", "sequence", readOnlyFile("clip.avi_0003.png"),
         "clip.avi_0003.png", "Permission denied"},
        {"read-only avi in the way", "avi", readOnlyFile("clip.avi.avi"), "clip.avi.avi",
         "Permission denied"},
        {"disk fills during the avi", "avi",
         [](const std::string&, SChildOptions& options) { options.m_llFileSizeLimit = 30000; },
         "clip.avi.avi", "File too large"},
        {"volume onto a full disk", "average",
         [](const std::string& folder, SChildOptions&) {
             fs::create_symlink("/dev/full", folder + "/clip.avi.ima");
         },
         "clip.avi", "No space left on device"},
        {"avi under a file, not a folder", "avi",
         [](const std::string& folder, SChildOptions&) {
             std::fclose(std::fopen((folder + "/plain").c_str(), "wb"));
             fs::create_symlink("plain/clip.avi", folder + "/clip.avi.avi");
         },
         "clip.avi.avi", "Not a directory"},
    };
    for (const SFailureCase& c : kCases) {
        SCOPED_TRACE(c.m_pszName);
        const std::string folder = Stage("robust-out", "clip.avi");
        SChildOptions options;
        c.m_fnSetUp(folder, options);
        const SChildResult run = Cli(c.m_pszCommand, folder, "clip.avi", options);
        EXPECT_EQ(run.m_nStatus, 1) << run.Describe();
        EXPECT_TRUE(NamesOutput(run.m_strErr, c.m_pszNamed)) << run.Describe();
        EXPECT_NE(run.m_strErr.find(c.m_pszReason), std::string::npos) << run.Describe();
        EXPECT_EQ(run.m_strOut.find("Process finished"), std::string::npos) << run.Describe();
        EXPECT_EQ(run.m_strOut.find("frames processed"), std::string::npos) << run.Describe();
        fs::permissions(folder, fs::perms::all);
    }
}

TEST(OutputFailures, ADiskThatFillsMidSequenceLosesNoStillSilently) {
    // The stills differ in size: a limit between the smallest and the largest lets some
    // through and stops others.
    const std::string scratch = Stage("robust-fill-probe", "clip.avi");
    ASSERT_EQ(Cli("sequence", scratch, "clip.avi").m_nStatus, 0);
    std::vector<uintmax_t> sizes;
    for (int i = 0; i < kFrames; ++i) {
        sizes.push_back(fs::file_size(StillName(scratch + "/clip.avi", i)));
    }
    std::sort(sizes.begin(), sizes.end());
    ASSERT_LT(sizes.front(), sizes.back());

    const std::string folder = Stage("robust-fill", "clip.avi");
    SChildOptions options;
    options.m_llFileSizeLimit = static_cast<long long>(sizes.back()) - 1;
    const SChildResult run = Cli("sequence", folder, "clip.avi", options);
    EXPECT_EQ(run.m_nStatus, 1) << run.Describe();
    EXPECT_NE(run.m_strErr.find("File too large"), std::string::npos) << run.Describe();
    EXPECT_EQ(run.m_strOut.find("Process finished"), std::string::npos) << run.Describe();
    // What is on disk is whole; what failed is not left half written.
    int written = 0;
    for (int i = 0; i < kFrames; ++i) {
        const std::string still = StillName(folder + "/clip.avi", i);
        if (fs::exists(still)) {
            EXPECT_TRUE(IsReadablePng(still)) << still;
            ++written;
        }
    }
    EXPECT_GT(written, 0);
    EXPECT_LT(written, kFrames);
}

TEST(OutputFailures, AStillNameTooLongForTheFolderIsReported) {
    const std::string name = std::string(250, 'v') + ".avi";  // the still's name: 263 bytes
    const std::string folder = Stage("robust-long-name", name);
    const SChildResult run = Cli("sequence", folder, name);
    EXPECT_EQ(run.m_nStatus, 1) << run.Describe();
    // The stills are written in parallel: any of them may be the one named.
    EXPECT_TRUE(NamesOutput(run.m_strErr, name + "_000")) << run.Describe();
    EXPECT_NE(run.m_strErr.find("File name too long"), std::string::npos) << run.Describe();
}

// Paths beyond 300 bytes, non-ASCII names and names with spaces and "%" are written
// under exactly their names.
TEST(OutputFailures, OddButValidNamesConvertWhole) {
    std::string deep = MakeTempDir("robust-deep");
    while (deep.size() < 320) {
        deep += "/" + std::string(60, 'd');
    }
    fs::create_directories(deep);
    const struct {
        std::string m_strFolder;
        std::string m_strName;
    } kCases[] = {
        {deep, "clip.avi"},
        {MakeTempDir("robust-utf8"), "vid\xC3\xA9o \xE6\x97\xA5\xE6\x9C\xAC.avi"},
        {MakeTempDir("robust-percent"), "my clip %d %s %n 100%.avi"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.m_strName);
        fs::copy_file(MakeClip(Clip()), c.m_strFolder + "/" + c.m_strName);
        const std::string video = c.m_strFolder + "/" + c.m_strName;
        // The long path is given whole, the others relative to their folder.
        const std::string argument = c.m_strFolder == deep ? video : c.m_strName;
        for (const char* command : {"sequence", "avi", "average"}) {
            const SChildResult run = Cli(command, c.m_strFolder, argument);
            EXPECT_EQ(run.m_nStatus, 0) << command << ": " << run.Describe();
        }
        EXPECT_EQ(MissingStill(video, kFrames), "");
        EXPECT_GT(fs::file_size(video + ".avi"), 0u);
        EXPECT_EQ(fs::file_size(c.m_strFolder + "/" + c.m_strName + ".ima"),
                  12u * Clip().width * Clip().height);
    }
}

}  // namespace
