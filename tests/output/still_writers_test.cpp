#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/SimdPaths.h"
#include "tests/output/OutputTestUtil.h"
#include "output/StillWriters.h"

namespace {

using molvane_test::ReadBytes;
using molvane_test::STempDir;
using molvane_test::STestPicture;

using Writer = int (*)(const SPicture&, const char*);

// The chunk types of a PNG file, in order.
std::vector<std::string> PngChunks(const std::vector<uint8_t>& bytes) {
    std::vector<std::string> chunks;
    for (size_t at = 8; at + 8 <= bytes.size();) {
        const size_t length = (size_t{bytes[at]} << 24) | (size_t{bytes[at + 1]} << 16) |
                              (size_t{bytes[at + 2]} << 8) | bytes[at + 3];
        chunks.emplace_back(bytes.begin() + at + 4, bytes.begin() + at + 8);
        at += 12 + length;
    }
    return chunks;
}

// Odd widths and widths around the five-pixel steps of the row filter, rows with and
// without a gap between them; 854 x 480 of noise needs more than one IDAT chunk.
TEST(WritePng, ReadsBackExactlyWithOnlyImageChunks) {
    struct SCase {
        int m_nWidth, m_nHeight, m_nGap;
    } const cases[] = {{7, 5, 0}, {1, 1, 0}, {5, 2, 1}, {6, 3, 0}, {11, 4, 7}, {854, 480, 0}};
    STempDir dir;
    for (const SCase& c : cases) {
        const std::string label = std::to_string(c.m_nWidth) + "x" + std::to_string(c.m_nHeight) +
                                  " gap " + std::to_string(c.m_nGap);
        const STestPicture source(c.m_nWidth, c.m_nHeight, 1, c.m_nGap);
        const std::string name = dir.File("still.png");
        ASSERT_EQ(WritePng(source.Picture(), name.c_str()), 1) << label;

        const molvane_test::SDecoded png = molvane_test::ReadPng(name);
        ASSERT_TRUE(png.m_bOk) << label;
        EXPECT_EQ(png.m_nWidth, c.m_nWidth);
        EXPECT_EQ(png.m_nHeight, c.m_nHeight);
        EXPECT_EQ(png.m_nBitDepth, 8);
        EXPECT_EQ(png.m_nColorType, PNG_COLOR_TYPE_RGB);
        EXPECT_EQ(png.m_nInterlace, PNG_INTERLACE_NONE);
        EXPECT_EQ(png.m_pixels, source.Rgb()) << label;  // the top row first, red first

        std::vector<std::string> chunks = PngChunks(ReadBytes(name));
        ASSERT_GE(chunks.size(), 3u);
        EXPECT_EQ(chunks.front(), "IHDR");
        EXPECT_EQ(chunks.back(), "IEND");
        for (size_t i = 1; i + 1 < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i], "IDAT");
        }
        if (c.m_nWidth == 854) {
            EXPECT_GT(chunks.size(), 3u) << label;
        }
    }
}

// The row filter's vector path, forced in turn, writes the plain path's file byte for byte.
TEST(WritePng, EveryVectorPathWritesThePlainFile) {
    const std::vector<SSimdPath> paths = SimdPathsOfThisMachine();
    if (paths.size() < 2) {
        GTEST_SKIP() << "no vector path on this processor to compare with the plain one";
    }
    STempDir dir;
    for (const int width : {1, 5, 7, 33, 854}) {
        const STestPicture source(width, 9, 3);
        std::vector<std::vector<uint8_t>> files;
        for (const SSimdPath& path : paths) {
            SForcedSimd forced(path);
            const std::string name = dir.File(std::string(path.m_pszName) + ".png");
            ASSERT_EQ(WritePng(source.Picture(), name.c_str()), 1) << path.m_pszName;
            files.push_back(ReadBytes(name));
        }
        for (size_t p = 1; p < paths.size(); ++p) {
            EXPECT_EQ(files[p], files[0]) << paths[p].m_pszName << ", width " << width;
        }
    }
}

TEST(WriteJpeg, BaselineQuality100ReadsBackClose) {
    STempDir dir;
    // A smooth picture, which quality 100 keeps within a few levels; its rows lie apart.
    const int width = 33, height = 17;
    std::vector<uint8_t> pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            pixels.insert(pixels.end(),
                          {static_cast<uint8_t>(120 + x + y), static_cast<uint8_t>(y * 14),
                           static_cast<uint8_t>(x * 7)});
        }
    }
    const STestPicture source(width, height, pixels, 5);
    const std::vector<uint8_t> rgb = source.Rgb();
    const std::string name = dir.File("still.jpg");
    ASSERT_EQ(WriteJpeg(source.Picture(), name.c_str()), 1);

    const molvane_test::SDecoded jpeg = molvane_test::ReadJpeg(name);
    ASSERT_TRUE(jpeg.m_bOk);
    ASSERT_EQ(jpeg.m_nWidth, width);
    ASSERT_EQ(jpeg.m_nHeight, height);
    int worst = 0;
    for (size_t i = 0; i < rgb.size(); ++i) {
        worst = std::max(worst, std::abs(int{jpeg.m_pixels[i]} - int{rgb[i]}));
    }
    EXPECT_LE(worst, 6);

    // Baseline: the frame header is SOF0 (FF C0), no progressive or extended one.
    const std::vector<uint8_t> bytes = ReadBytes(name);
    bool sof0 = false;
    for (size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            sof0 = true;
        }
        EXPECT_FALSE(bytes[i] == 0xFF && (bytes[i + 1] == 0xC1 || bytes[i + 1] == 0xC2));
    }
    EXPECT_TRUE(sof0);
}

TEST(WritePpm, TwoByOneIsSeventeenBytes) {
    STempDir dir;
    const STestPicture source(2, 1, std::vector<uint8_t>{3, 2, 1, 6, 5, 4});
    const std::string name = dir.File("still.ppm");
    ASSERT_EQ(WritePpm(source.Picture(), name.c_str()), 1);
    const std::string header = "P6\n2 1\n255\n";
    std::vector<uint8_t> expected(header.begin(), header.end());
    expected.insert(expected.end(), {1, 2, 3, 4, 5, 6});  // red first
    EXPECT_EQ(ReadBytes(name), expected);
}

// Rows top first and red first, whatever lies between them.
TEST(WritePpm, RowsTopFirstRedFirst) {
    STempDir dir;
    const STestPicture source(5, 3, 7, 2);
    const std::string name = dir.File("still.ppm");
    ASSERT_EQ(WritePpm(source.Picture(), name.c_str()), 1);
    const std::string header = "P6\n5 3\n255\n";
    std::vector<uint8_t> expected(header.begin(), header.end());
    const std::vector<uint8_t> rgb = source.Rgb();
    expected.insert(expected.end(), rgb.begin(), rgb.end());
    EXPECT_EQ(ReadBytes(name), expected);
}

std::vector<uint8_t> Le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

std::vector<uint8_t> BmpHeader(int width, int height, uint32_t imageSize) {
    std::vector<uint8_t> h = {'B', 'M'};
    auto add = [&h](std::vector<uint8_t> bytes) { h.insert(h.end(), bytes.begin(), bytes.end()); };
    add(Le32(54 + imageSize));
    add(Le32(0));  // both reserved fields
    add(Le32(54));
    add(Le32(40));
    add(Le32(width));
    add(Le32(height));
    add({1, 0, 24, 0});
    add(Le32(0));
    add(Le32(imageSize));
    for (int i = 0; i < 4; ++i) {
        add(Le32(0));
    }
    return h;
}

TEST(WriteBmp, RowsPaddedToFourBytesBottomRowFirst) {
    STempDir dir;
    // Width 2: R = 8, two zero bytes after each row; width 4: R = 12, none; the picture's
    // own gap between its rows is not the file's padding.
    for (int width : {2, 4}) {
        const STestPicture source(width, 2, 1, 3);
        const std::string name = dir.File("still" + std::to_string(width) + ".bmp");
        ASSERT_EQ(WriteBmp(source.Picture(), name.c_str()), 1);
        const int rowSize = width == 2 ? 8 : 12;
        std::vector<uint8_t> expected = BmpHeader(width, 2, rowSize * 2);
        for (int y = 1; y >= 0; --y) {
            auto row = source.Bgr().begin() + y * width * 3;
            expected.insert(expected.end(), row, row + width * 3);
            expected.resize(expected.size() + rowSize - width * 3, 0);
        }
        const std::vector<uint8_t> bytes = ReadBytes(name);
        EXPECT_EQ(bytes, expected) << "width " << width;
        if (width == 2) {
            EXPECT_EQ(bytes.size(), 70u);
        }
    }
}

struct SDispatchCase {
    const char* m_pName;  // in the current folder
    bool m_bWritten;
    const char* m_pSignature;  // the first bytes of the written file
};

// Names are used as given, relative to a scratch folder made current for the test.
TEST(WriteImage, PicksWriterByLastThreeCharacters) {
    const SDispatchCase cases[] = {
        {"a.png", true, "\x89PNG"}, {"frame.bmp", true, "BM"}, {"x.jpg", true, "\xFF\xD8\xFF"},
        {"x.ppm", true, "P6\n"},    {".png", false, nullptr},  {"png", false, nullptr},
        {"a.PNG", false, nullptr},  {"a_png", false, nullptr}, {"a.gif", false, nullptr},
        {"", false, nullptr},       {"p", false, nullptr},     {"pn", false, nullptr},
        {"a.pngx", false, nullptr}, {nullptr, false, nullptr},
    };
    STempDir dir;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    const STestPicture source(3, 2);
    for (const SDispatchCase& c : cases) {
        const std::string label = c.m_pName ? c.m_pName : "(null)";
        testing::internal::CaptureStderr();
        const int result = WriteImage(c.m_pName, source.Picture());
        const std::string message = testing::internal::GetCapturedStderr();
        if (c.m_bWritten) {
            EXPECT_EQ(result, 1) << label;
            EXPECT_EQ(message, "") << label;
            const std::vector<uint8_t> bytes = ReadBytes(c.m_pName);
            const size_t n = std::strlen(c.m_pSignature);
            ASSERT_GE(bytes.size(), n) << label;
            EXPECT_EQ(std::memcmp(bytes.data(), c.m_pSignature, n), 0) << label;
            std::filesystem::remove(c.m_pName);
        } else {
            EXPECT_EQ(result, 0) << label;
            EXPECT_EQ(message, label + " file format unknown\n");
        }
        EXPECT_TRUE(dir.IsEmpty()) << label;
    }
    std::filesystem::current_path(previous);
}

struct SWriterCase {
    const char* m_pExtension;
    Writer m_pWriter;
};

const SWriterCase kWriters[] = {
    {"ppm", WritePpm},
    {"bmp", WriteBmp},
    {"png", [](const SPicture& picture, const char* name) { return WritePng(picture, name); }},
    {"jpg", [](const SPicture& picture, const char* name) { return WriteJpeg(picture, name); }}};

TEST(Writers, MissingFolderGivesZeroNoFileNoMessage) {
    STempDir dir;
    const STestPicture source(4, 4);
    for (const SWriterCase& w : kWriters) {
        const std::string name = dir.File(std::string("missing/still.") + w.m_pExtension);
        testing::internal::CaptureStderr();
        errno = 0;
        EXPECT_EQ(w.m_pWriter(source.Picture(), name.c_str()), 0) << w.m_pExtension;
        EXPECT_EQ(errno, ENOENT) << w.m_pExtension;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << w.m_pExtension;
    }
    EXPECT_TRUE(dir.IsEmpty());
}

// /dev/full accepts the open and fails every write with ENOSPC. Reached through a
// link whose name picks the format, it shows how each writer handles a disk that
// fills up: a small image fails when the file is closed, a large one in mid-file.
TEST(Writers, WriteFailureReturnsZeroWithReason) {
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    STempDir dir;
    for (int size : {2, 300}) {
        const STestPicture source(size, size);
        for (const SWriterCase& w : kWriters) {
            const std::string name = dir.File(std::string("full.") + w.m_pExtension);
            std::filesystem::create_symlink("/dev/full", name);
            testing::internal::CaptureStderr();
            errno = 0;
            EXPECT_EQ(WriteImage(name.c_str(), source.Picture()), 0) << w.m_pExtension << size;
            EXPECT_EQ(errno, ENOSPC) << w.m_pExtension << size;
            testing::internal::GetCapturedStderr();
            // The link is not ours to remove; the device stays.
            EXPECT_TRUE(std::filesystem::is_symlink(name));
            std::filesystem::remove(name);
        }
    }
    EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}

// A library that refuses the image (a zero width) leaves no half-written file behind.
TEST(Writers, LibraryErrorRemovesIncompleteFile) {
    STempDir dir;
    const SPicture empty;
    const char* expected[] = {"libpng error: ", "libjpeg error: "};
    const SWriterCase writers[] = {kWriters[2], kWriters[3]};
    for (int i = 0; i < 2; ++i) {
        const std::string name = dir.File(std::string("empty.") + writers[i].m_pExtension);
        testing::internal::CaptureStderr();
        EXPECT_EQ(writers[i].m_pWriter(empty, name.c_str()), 0);
        EXPECT_NE(testing::internal::GetCapturedStderr().find(expected[i]), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(name));
    }
    EXPECT_TRUE(dir.IsEmpty());
}

// A picture that has pixels but no rows to read them from is refused before any file is
// made; every writer only reads the picture, gaps between its rows included.
TEST(Writers, TakePicturesAsTheyAre) {
    STempDir dir;
    const SPicture rowless{PackedBgr24(4, 4), nullptr};
    const STestPicture source(5, 3, 4, 9);
    const std::vector<uint8_t> before = source.Bytes();
    for (const SWriterCase& w : kWriters) {
        const std::string name = dir.File(std::string("still.") + w.m_pExtension);
        errno = 0;
        EXPECT_EQ(w.m_pWriter(rowless, name.c_str()), 0) << w.m_pExtension;
        EXPECT_EQ(errno, EINVAL) << w.m_pExtension;
        EXPECT_FALSE(std::filesystem::exists(name)) << w.m_pExtension;
        EXPECT_EQ(w.m_pWriter(source.Picture(), name.c_str()), 1) << w.m_pExtension;
        EXPECT_EQ(source.Bytes(), before) << w.m_pExtension;
    }
}

// Several stills are encoded at the same time; each must come out whole and its own.
TEST(Writers, ConcurrentWritersKeepTheirOwnPictures) {
    STempDir dir;
    const int threads = 4, stills = 3;
    std::vector<STestPicture> sources;
    sources.reserve(threads);
    for (int t = 0; t < threads; ++t) {
        sources.emplace_back(64 + t, 48, 100 + t);
    }
    std::vector<std::thread> workers;
    std::vector<int> written(threads, 0);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int s = 0; s < stills; ++s) {
                const std::string base = dir.File(std::to_string(t) + "_" + std::to_string(s));
                written[t] += WriteImage((base + ".png").c_str(), sources[t].Picture());
                written[t] += WriteImage((base + ".jpg").c_str(), sources[t].Picture());
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(written[t], 2 * stills);
        for (int s = 0; s < stills; ++s) {
            const std::string base = dir.File(std::to_string(t) + "_" + std::to_string(s));
            EXPECT_EQ(molvane_test::ReadPng(base + ".png").m_pixels, sources[t].Rgb());
            EXPECT_EQ(molvane_test::ReadJpeg(base + ".jpg").m_nWidth, 64 + t);
        }
    }
}

}  // namespace
