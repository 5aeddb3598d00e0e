#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "tests/output/OutputTestUtil.h"
#include "output/StillWriters.h"

namespace {

using molvane_test::STempDir;
using molvane_test::STestPicture;

// A smooth picture with flat areas, as decoded video mostly is: long runs after the
// row filter, where noise gives none.
std::vector<uint8_t> SmoothPixels(int width, int height) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 3];
            const bool flat = (x / 8 + y / 8) % 2 == 0;
            p[0] = flat ? 200 : static_cast<uint8_t>(x * 7);
            p[1] = flat ? 40 : static_cast<uint8_t>(y * 5);
            p[2] = static_cast<uint8_t>(x + y);
        }
    }
    return pixels;
}

// The pixels of an MXF frame as its stills show them: widened, red first.
std::vector<uint8_t> WidenedRgb(const STestPicture& frame) {
    SImage wide{};
    WidenMxfFrame(frame.Picture(), &wide);
    const STestPicture widened(
        wide.m_nWidth, wide.m_nHeight,
        std::vector<uint8_t>(
            wide.m_pData, wide.m_pData + static_cast<size_t>(wide.m_nWidth) * wide.m_nHeight * 3));
    DestroyImage(&wide);
    return widened.Rgb();
}

// The frame goes to libpng as it lies; the file decodes to its pixels top row first and red
// first, the frame stays untouched, and MXF frames are widened first.
TEST(ExportFrame, PngDecodesToTheFramesPixels) {
    struct SCase {
        bool m_bMxf;
        int m_nWidth, m_nHeight;
        bool m_bSmooth;
        int m_nGap;
    } const cases[] = {
        {false, 1, 1, false, 0},    {false, 7, 5, false, 0},   {false, 7, 5, true, 3},
        {false, 426, 7, true, 0},   {false, 33, 40, false, 1}, {true, 9, 720, true, 0},
        {true, 10, 1080, false, 2}, {true, 5, 3, true, 0},
    };
    STempDir dir;
    for (const SCase& c : cases) {
        const std::string label = std::to_string(c.m_nWidth) + "x" + std::to_string(c.m_nHeight) +
                                  (c.m_bMxf ? " mxf" : "") + (c.m_bSmooth ? " smooth" : " noise") +
                                  " gap " + std::to_string(c.m_nGap);
        const STestPicture frame =
            c.m_bSmooth ? STestPicture(c.m_nWidth, c.m_nHeight,
                                       SmoothPixels(c.m_nWidth, c.m_nHeight), c.m_nGap)
                        : STestPicture(c.m_nWidth, c.m_nHeight, 1, c.m_nGap);
        const std::vector<uint8_t> before = frame.Bytes();
        const std::string name = dir.File("frame.png");
        ASSERT_EQ(ExportFrame(c.m_bMxf, name.c_str(), frame.Picture()), 1) << label;
        EXPECT_EQ(frame.Bytes(), before) << label;
        const molvane_test::SDecoded png = molvane_test::ReadPng(name);
        ASSERT_TRUE(png.m_bOk) << label;
        EXPECT_EQ(png.m_nHeight, c.m_nHeight) << label;
        EXPECT_EQ(png.m_pixels, c.m_bMxf ? WidenedRgb(frame) : frame.Rgb()) << label;
    }
}

// Every format is written from the frame as it lies, rows apart or not, and gives the file
// of its packed rows; the frame is never changed.
TEST(ExportFrame, EveryFormatTakesTheFrameAsItIs) {
    STempDir dir;
    for (const char* ending : {"ppm", "bmp", "jpg", "png"}) {
        for (const bool bMxf : {false, true}) {
            const STestPicture frame(6, 3, 5, 7);
            const STestPicture packed(6, 3, 5);
            const std::vector<uint8_t> before = frame.Bytes();
            const std::string name = dir.File(std::string("still.") + ending);
            const std::string reference = dir.File(std::string("reference.") + ending);
            ASSERT_EQ(ExportFrame(bMxf, name.c_str(), frame.Picture()), 1) << ending;
            EXPECT_EQ(frame.Bytes(), before) << ending;
            ASSERT_EQ(ExportFrame(bMxf, reference.c_str(), packed.Picture()), 1) << ending;
            EXPECT_EQ(molvane_test::ReadBytes(name), molvane_test::ReadBytes(reference)) << ending;
        }
    }
    testing::internal::CaptureStderr();
    const STestPicture frame(2, 2);
    EXPECT_EQ(ExportFrame(false, "a.PNG", frame.Picture()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "a.PNG file format unknown\n");
}

// BMP alone stores the rows bottom up: the writer turns them as it writes.
TEST(ExportFrame, BmpStoresTheBottomRowFirst) {
    STempDir dir;
    const STestPicture frame(4, 3);  // 12 bytes a row: no padding
    const std::string name = dir.File("frame.bmp");
    ASSERT_EQ(ExportFrame(false, name.c_str(), frame.Picture()), 1);
    const std::vector<uint8_t> bytes = molvane_test::ReadBytes(name);
    ASSERT_EQ(bytes.size(), 54 + frame.Bgr().size());
    for (int y = 0; y < 3; ++y) {
        EXPECT_TRUE(std::equal(frame.Bgr().begin() + 12 * (2 - y),
                               frame.Bgr().begin() + 12 * (3 - y), bytes.begin() + 54 + 12 * y))
            << "file row " << y;
    }
}

// The writer is chosen by the name's last three characters, and the frame stays as it is
// whatever the name. Names are heap copies of their exact length, so that the sanitizer
// build catches a read before the start of a short one.
TEST(ExportFrame, WriterByNameEnding) {
    struct SCase {
        const char* m_pName;
        int m_nResult;
    } const cases[] = {
        {"x.ppm", 1}, {"x.jpg", 1}, {"x.BMP", 0}, {"bmp", 0},
        {"xbmp", 0},  {"mp", 0},    {"p", 0},     {"", 0},
    };
    STempDir dir;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    for (const SCase& c : cases) {
        const size_t length = std::strlen(c.m_pName);
        auto name = std::make_unique<char[]>(length + 1);
        std::memcpy(name.get(), c.m_pName, length + 1);
        const STestPicture frame(3, 2);
        const std::vector<uint8_t> before = frame.Bytes();
        testing::internal::CaptureStderr();
        EXPECT_EQ(ExportFrame(false, name.get(), frame.Picture()), c.m_nResult) << c.m_pName;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(frame.Bytes(), before) << c.m_pName;
    }
    std::filesystem::current_path(previous);
}

TEST(ExportFrame, NullNameIsRefused) {
    const STestPicture frame(2, 2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ExportFrame(false, nullptr, frame.Picture()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "(null) file format unknown\n");
}

TEST(ExportFrame, MxfFramesAreWidenedByHeight) {
    struct SCase {
        bool m_bMxf;
        int m_nWidth, m_nHeight, m_nWide;
    } const cases[] = {
        {true, 960, 720, 1280},
        {true, 1280, 1080, 1920},
        {false, 960, 720, 960},
    };
    STempDir dir;
    for (const SCase& c : cases) {
        const STestPicture frame(c.m_nWidth, c.m_nHeight);
        const std::string name = dir.File("wide.png");
        ASSERT_EQ(ExportFrame(c.m_bMxf, name.c_str(), frame.Picture()), 1);
        const molvane_test::SDecoded png = molvane_test::ReadPng(name);
        EXPECT_EQ(png.m_nWidth, c.m_nWide) << c.m_nWidth << " x " << c.m_nHeight;
        EXPECT_EQ(png.m_nHeight, c.m_nHeight);
        // The first pixel of the top row stays where it is in every widening.
        const std::vector<uint8_t> top = frame.Rgb();
        EXPECT_TRUE(std::equal(top.begin(), top.begin() + 3, png.m_pixels.begin()));
    }
}

TEST(ExportFrame, ReportsFailedStill) {
    STempDir dir;
    const STestPicture frame(4, 4);
    const std::string name = dir.File("missing/frame_0000.png");
    errno = 0;
    EXPECT_EQ(ExportFrame(false, name.c_str(), frame.Picture()), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(dir.IsEmpty());
}

TEST(ExportFrame, OutOfMemoryPassesThrough) {
    // The widened frame of 1.5 billion pixels exceeds the 32-bit limit of an image; it is
    // refused before the small buffer is read.
    uint8_t pixels[3] = {};
    SPicture frame{PackedBgr24(1000000000, 1), pixels};
    frame.m_format.m_nStride = 3;
    EXPECT_THROW(ExportFrame(true, "x.bmp", frame), std::bad_alloc);
}

}  // namespace
