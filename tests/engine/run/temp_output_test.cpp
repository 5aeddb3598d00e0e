// Private temporary outputs: nothing is visible under any name until the commit, a commit
// replaces what stood there in one step, and every way of giving up leaves nothing. Both
// kinds of file: the unnamed one and the named fallback for file systems without it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/run/TempOutput.h"
#include "tests/common/TestClips.h"

namespace fs = std::filesystem;

namespace {

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(TempOutput, CommitReplacesInOneStepAndGivingUpLeavesNothing) {
    for (const bool bUnnamed : {true, false}) {
        SCOPED_TRACE(bUnnamed ? "unnamed" : "named");
        const std::string folder = MakeTempDir("temp-output");
        const std::string final = folder + "/out.png";
        Write(final, "old");
        {
            STempOutput temp(final, bUnnamed);
            ASSERT_EQ(temp.Error(), 0);
            EXPECT_EQ(temp.IsNamed(), !bUnnamed);
            // The writer opens the file by its path, as the still writers do.
            Write(temp.Path(), "new");
            // Until the commit the old file stands; a named file hides behind ".~".
            EXPECT_EQ(Read(final), "old");
            const auto names = NamesIn(folder);
            EXPECT_EQ(names.size(), bUnnamed ? 1u : 2u);
            if (!bUnnamed) {
                EXPECT_EQ(names[0].rfind(".~out.png.", 0), 0u) << names[0];
            }
            EXPECT_TRUE(temp.Commit());
        }
        EXPECT_EQ(Read(final), "new");
        EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"out.png"});
        // New files get the usual permissions, not mkstemp's 0600.
        struct stat info;
        ASSERT_EQ(stat(final.c_str(), &info), 0);
        const mode_t mask = umask(0);
        umask(mask);
        EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);

        {
            STempOutput dropped(folder + "/other.png", bUnnamed);
            Write(dropped.Path(), "half");
        }  // given up: removed
        EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"out.png"});
    }
}

TEST(TempOutput, WhatCannotBeReplacedOrWrittenIsRefusedUpFront) {
    const std::string folder = MakeTempDir("temp-output-refused");
    fs::create_directory(folder + "/dir.png");
    EXPECT_EQ(STempOutput(folder + "/dir.png").Error(), EISDIR);
    EXPECT_EQ(STempOutput(folder + "/missing/x.png").Error(), ENOENT);
    // A link is written through, never replaced.
    fs::create_symlink("target.png", folder + "/link.png");
    STempOutput through(folder + "/link.png");
    EXPECT_EQ(through.Path(), folder + "/link.png");
    Write(through.Path(), "via link");
    EXPECT_TRUE(through.Commit());
    EXPECT_TRUE(fs::is_symlink(folder + "/link.png"));
    EXPECT_EQ(Read(folder + "/target.png"), "via link");
}

TEST(TempOutput, APairIsCommittedDataFirst) {
    const std::string folder = MakeTempDir("temp-output-pair");
    STempOutput ima(folder + "/v.ima");
    STempOutput dim(folder + "/v.dim");
    Write(ima.Path(), "data");
    Write(dim.Path(), "header");
    std::string failed;
    ASSERT_TRUE(CommitTogether({&ima, &dim}, failed));
    EXPECT_EQ(Read(folder + "/v.ima"), "data");
    EXPECT_EQ(Read(folder + "/v.dim"), "header");

    // The header cannot be put in place after the data is: no old header is left to
    // describe data that is not its own.
    fs::remove(folder + "/v.dim");
    Write(folder + "/v.dim", "old header");
    STempOutput ima2(folder + "/v.ima");
    STempOutput dim2(folder + "/v.dim", false);
    Write(ima2.Path(), "new data");
    Write(dim2.Path(), "new header");
    fs::remove(dim2.Path());  // the commit of the header fails
    EXPECT_FALSE(CommitTogether({&ima2, &dim2}, failed));
    EXPECT_EQ(failed, folder + "/v.dim");
    EXPECT_FALSE(fs::exists(folder + "/v.dim"));
    EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"v.ima"});
}

}  // namespace
