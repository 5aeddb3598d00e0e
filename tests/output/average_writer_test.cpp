/*
 * Runs WriteAverageVolume on small float accumulators whose values encode row, column and byte,
 * then reads back the two files it leaves, a ".dim" text header and a ".ima" block of raw floats.
 * As the values of one accumulator all differ, a swapped row, column or plane shows up in the
 * expected list. The remaining tests cover a long path, a missing folder, a full disk and an
 * oversized request, where the return value, errno or the files left behind matter. Each test
 * makes its own STempDir.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "output/AverageWriter.h"
#include "tests/common/TestPictures.h"
#include "tests/output/OutputTestUtil.h"

namespace {

using molvane_test::ReadBytes;
using molvane_test::STempDir;

// Accumulator value of row r, column x, byte j: 100 r + 10 x + j.
std::vector<float> Accumulator(int width, int height) {
    std::vector<float> values;
    for (int r = 0; r < height; ++r) {
        for (int x = 0; x < width; ++x) {
            for (int j = 0; j < 3; ++j) {
                values.push_back(100.0f * r + 10.0f * x + j);
            }
        }
    }
    return values;
}

TEST(WriteAverageVolume, TwoByOnePlanesRedGreenBlue) {
    STempDir dir;
    const std::vector<float> acc = Accumulator(2, 1);
    const std::string base = dir.File("clip");
    // The height is the last argument, after the base name: here the width is 2 and the height 1.
    ASSERT_EQ(WriteAverageVolume(acc.data(), 2, base.c_str(), 1), 1);
    EXPECT_EQ(ReadFileBytes(base + ".dim"), "2 1 3\n-type FLOAT\n");
    // The input is 0, 1, 2, 10, 11, 12. The planes come out with byte 2 first (2, 12), then byte 1
    // (1, 11), then byte 0 (0, 10), six floats of 4 bytes each.
    EXPECT_EQ(ReadIma(base + ".ima"), (std::vector<float>{2, 12, 1, 11, 0, 10}));
    EXPECT_EQ(ReadBytes(base + ".ima").size(), 24u);
}

TEST(WriteAverageVolume, TwoByTwoTakesRowsTopFirst) {
    STempDir dir;
    std::vector<float> acc = Accumulator(2, 2);
    const std::vector<float> before = acc;
    const std::string base = dir.File("clip");
    const int result = WriteAverageVolume(acc.data(), 2, base.c_str(), 2);
    ASSERT_EQ(result, 1);
    EXPECT_EQ(ReadFileBytes(base + ".dim"), "2 2 3\n-type FLOAT\n");
    EXPECT_EQ(ReadIma(base + ".ima"), (std::vector<float>{2, 12, 102, 112,  //
                                                          1, 11, 101, 111,  //
                                                          0, 10, 100, 110}));
    EXPECT_EQ(acc, before);
}

TEST(WriteAverageVolume, FourByThreeIs144Bytes) {
    STempDir dir;
    const std::vector<float> acc = Accumulator(4, 3);
    const std::string base = dir.File("clip");
    ASSERT_EQ(WriteAverageVolume(acc.data(), 4, base.c_str(), 3), 1);
    EXPECT_EQ(ReadBytes(base + ".ima").size(), 144u);
}

// 300 characters: the file names themselves are at most 255 characters here, so the
// length comes from a folder part.
TEST(WriteAverageVolume, LongBaseName) {
    STempDir dir;
    const std::filesystem::path folder = dir.Path() / std::string(200, 'd');
    std::filesystem::create_directory(folder);
    std::string base = (folder / "clip").string();
    // The base must still be shorter than 300 here, since the subtraction is unsigned and would
    // wrap.
    base += std::string(300 - base.size(), 'b');
    ASSERT_EQ(base.size(), 300u);
    const std::vector<float> acc = Accumulator(2, 1);
    ASSERT_EQ(WriteAverageVolume(acc.data(), 2, base.c_str(), 1), 1);
    EXPECT_EQ(ReadFileBytes(base + ".dim"), "2 1 3\n-type FLOAT\n");
    EXPECT_EQ(ReadBytes(base + ".ima").size(), 24u);
}

TEST(WriteAverageVolume, MissingFolderGivesZero) {
    STempDir dir;
    const std::vector<float> acc = Accumulator(2, 1);
    // Cleared first, so that the ENOENT below can only come from this call.
    errno = 0;
    EXPECT_EQ(WriteAverageVolume(acc.data(), 2, dir.File("missing/clip").c_str(), 1), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(dir.IsEmpty());
}

// The ".ima" file cannot be written (a full disk): it is removed where it is ours,
// the ".dim" file is still complete, and the result names the reason.
TEST(WriteAverageVolume, FailedVolumeReported) {
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    STempDir dir;
    const std::string base = dir.File("clip");
    // Opening the link succeeds and only writing fails. These 144 bytes could sit in a stdio
    // buffer, in which case the error appears no earlier than the flush or close.
    std::filesystem::create_symlink("/dev/full", base + ".ima");
    const std::vector<float> acc = Accumulator(4, 3);
    errno = 0;
    EXPECT_EQ(WriteAverageVolume(acc.data(), 4, base.c_str(), 3), 0);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(ReadFileBytes(base + ".dim"), "4 3 3\n-type FLOAT\n");
}

TEST(WriteAverageVolume, OversizedScratchThrowsBeforeAnyFile) {
    STempDir dir;
    // The null accumulator is deliberate: the size has to be rejected before any value is read.
    const std::string base = dir.File("clip");
    // 65536 * 16384 floats are 4 GiB, one byte beyond 32 bits.
    EXPECT_THROW(WriteAverageVolume(nullptr, 65536, base.c_str(), 16384), std::bad_alloc);
    EXPECT_TRUE(dir.IsEmpty());
}

}  // namespace
