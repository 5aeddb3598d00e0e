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

// A grabbed frame: bottom row first, blue-green-red, in an exact-size heap buffer.
struct SGrabbedFrame {
    SGrabbedFrame(int width, int height)
        : m_nWidth(width),
          m_nHeight(height),
          m_original(molvane_test::PatternPixels(width, height)),
          m_data(std::make_unique<uint8_t[]>(m_original.size())) {
        std::memcpy(m_data.get(), m_original.data(), m_original.size());
    }
    std::vector<uint8_t> Current() const {
        return {m_data.get(), m_data.get() + m_original.size()};
    }
    // The picture top row first, red first: what PNG, PPM and JPEG store.
    std::vector<uint8_t> TopDownRgb() const {
        std::vector<uint8_t> out;
        for (int y = m_nHeight - 1; y >= 0; --y) {
            for (int x = 0; x < m_nWidth; ++x) {
                const uint8_t* p = &m_original[(static_cast<size_t>(y) * m_nWidth + x) * 3];
                out.insert(out.end(), {p[2], p[1], p[0]});
            }
        }
        return out;
    }
    int m_nWidth;
    int m_nHeight;
    std::vector<uint8_t> m_original;
    std::unique_ptr<uint8_t[]> m_data;
};

TEST(ExportFrame, PngGetsFlippedSwappedFrame) {
    STempDir dir;
    SGrabbedFrame frame(5, 3);
    const std::string name = dir.File("frame_0001.png");
    ASSERT_EQ(ExportFrame(false, name.c_str(), frame.m_data.get(), 5, 3), 1);
    EXPECT_EQ(frame.Current(), frame.TopDownRgb());  // changed in place
    const molvane_test::SDecoded png = molvane_test::ReadPng(name);
    EXPECT_EQ(png.m_nWidth, 5);
    EXPECT_EQ(png.m_pixels, frame.TopDownRgb());
}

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

// The grabbed frame goes to libpng as it lies; the file decodes to exactly the pixels of
// the flip-and-swap way, the buffer stays untouched, and MXF frames are widened alike.
TEST(ExportGrabbedFrame, PngDecodesAsFlippedAndSwappedFrame) {
    struct SCase {
        bool m_bMxf;
        int m_nWidth, m_nHeight;
        bool m_bSmooth;
    } const cases[] = {
        {false, 1, 1, false},    {false, 7, 5, false},   {false, 7, 5, true},
        {false, 426, 7, true},   {false, 33, 40, false}, {true, 9, 720, true},
        {true, 10, 1080, false}, {true, 5, 3, true},
    };
    STempDir dir;
    for (const SCase& c : cases) {
        const std::string label = std::to_string(c.m_nWidth) + "x" + std::to_string(c.m_nHeight) +
                                  (c.m_bMxf ? " mxf" : "") + (c.m_bSmooth ? " smooth" : " noise");
        SGrabbedFrame frame(c.m_nWidth, c.m_nHeight);
        if (c.m_bSmooth) {
            frame.m_original = SmoothPixels(c.m_nWidth, c.m_nHeight);
            std::memcpy(frame.m_data.get(), frame.m_original.data(), frame.m_original.size());
        }
        const std::string direct = dir.File("direct.png");
        const std::string flipped = dir.File("flipped.png");
        ASSERT_EQ(ExportGrabbedFrame(c.m_bMxf, direct.c_str(), frame.m_data.get(), c.m_nWidth,
                                     c.m_nHeight),
                  1)
            << label;
        EXPECT_EQ(frame.Current(), frame.m_original) << label;
        ASSERT_EQ(
            ExportFrame(c.m_bMxf, flipped.c_str(), frame.m_data.get(), c.m_nWidth, c.m_nHeight), 1)
            << label;
        const molvane_test::SDecoded a = molvane_test::ReadPng(direct);
        const molvane_test::SDecoded b = molvane_test::ReadPng(flipped);
        ASSERT_TRUE(a.m_bOk && b.m_bOk) << label;
        EXPECT_EQ(a.m_nWidth, b.m_nWidth) << label;
        EXPECT_EQ(a.m_nHeight, c.m_nHeight) << label;
        EXPECT_EQ(a.m_pixels, b.m_pixels) << label;
        if (!c.m_bMxf) {
            EXPECT_EQ(a.m_pixels, frame.TopDownRgb()) << label;
        }
    }
}

// Names that are not PNG stills are written as ExportFrame writes them, from a copy.
TEST(ExportGrabbedFrame, OtherFormatsLeaveTheFrameUntouched) {
    STempDir dir;
    for (const char* ending : {"ppm", "bmp", "jpg"}) {
        SGrabbedFrame frame(5, 3);
        const std::string name = dir.File(std::string("still.") + ending);
        const std::string reference = dir.File(std::string("reference.") + ending);
        ASSERT_EQ(ExportGrabbedFrame(false, name.c_str(), frame.m_data.get(), 5, 3), 1) << ending;
        EXPECT_EQ(frame.Current(), frame.m_original) << ending;
        ASSERT_EQ(ExportFrame(false, reference.c_str(), frame.m_data.get(), 5, 3), 1) << ending;
        EXPECT_EQ(molvane_test::ReadBytes(name), molvane_test::ReadBytes(reference)) << ending;
    }
    testing::internal::CaptureStderr();
    SGrabbedFrame frame(2, 2);
    EXPECT_EQ(ExportGrabbedFrame(false, "a.PNG", frame.m_data.get(), 2, 2), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "a.PNG file format unknown\n");
}

TEST(ExportFrame, BmpGetsFrameUntouched) {
    STempDir dir;
    SGrabbedFrame frame(4, 3);  // 12 bytes a row: no padding
    const std::string name = dir.File("frame.bmp");
    ASSERT_EQ(ExportFrame(false, name.c_str(), frame.m_data.get(), 4, 3), 1);
    EXPECT_EQ(frame.Current(), frame.m_original);
    const std::vector<uint8_t> bytes = molvane_test::ReadBytes(name);
    ASSERT_EQ(bytes.size(), 54 + frame.m_original.size());
    EXPECT_TRUE(std::equal(frame.m_original.begin(), frame.m_original.end(), bytes.begin() + 54));
}

// Only the last three characters decide whether the frame is prepared for BMP; the
// outcome of the dispatch does not matter. Names are heap copies of their exact length,
// so that the sanitizer build catches a read before the start of a short one.
TEST(ExportFrame, OrientationByNameEnding) {
    struct SCase {
        const char* m_pName;
        bool m_bFlipped;
        int m_nResult;
    } const cases[] = {
        {"x.ppm", true, 1}, {"x.jpg", true, 1}, {"x.BMP", true, 0}, {"bmp", false, 0},
        {"xbmp", false, 0}, {"mp", true, 0},    {"p", true, 0},     {"", true, 0},
    };
    STempDir dir;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    for (const SCase& c : cases) {
        const size_t length = std::strlen(c.m_pName);
        auto name = std::make_unique<char[]>(length + 1);
        std::memcpy(name.get(), c.m_pName, length + 1);
        SGrabbedFrame frame(3, 2);
        testing::internal::CaptureStderr();
        EXPECT_EQ(ExportFrame(false, name.get(), frame.m_data.get(), 3, 2), c.m_nResult)
            << c.m_pName;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(frame.Current(), c.m_bFlipped ? frame.TopDownRgb() : frame.m_original)
            << c.m_pName;
    }
    std::filesystem::current_path(previous);
}

TEST(ExportFrame, NullNameIsRefused) {
    SGrabbedFrame frame(2, 2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ExportFrame(false, nullptr, frame.m_data.get(), 2, 2), 0);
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
        SGrabbedFrame frame(c.m_nWidth, c.m_nHeight);
        const std::string name = dir.File("wide.png");
        ASSERT_EQ(ExportFrame(c.m_bMxf, name.c_str(), frame.m_data.get(), c.m_nWidth, c.m_nHeight),
                  1);
        const molvane_test::SDecoded png = molvane_test::ReadPng(name);
        EXPECT_EQ(png.m_nWidth, c.m_nWide) << c.m_nWidth << " x " << c.m_nHeight;
        EXPECT_EQ(png.m_nHeight, c.m_nHeight);
        // The first pixel of the top row stays where it is in every widening.
        const std::vector<uint8_t> top = frame.TopDownRgb();
        EXPECT_TRUE(std::equal(top.begin(), top.begin() + 3, png.m_pixels.begin()));
    }
}

TEST(ExportFrame, ReportsFailedStill) {
    STempDir dir;
    SGrabbedFrame frame(4, 4);
    const std::string name = dir.File("missing/frame_0000.png");
    errno = 0;
    EXPECT_EQ(ExportFrame(false, name.c_str(), frame.m_data.get(), 4, 4), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(dir.IsEmpty());
}

TEST(ExportFrame, OutOfMemoryPassesThrough) {
    // The widened frame of 1.5 billion pixels exceeds the 32-bit limit of an image;
    // "bmp" skips the in-place work, so the small buffer is never read.
    uint8_t pixels[3] = {};
    EXPECT_THROW(ExportFrame(true, "x.bmp", pixels, 1000000000, 1), std::bad_alloc);
}

}  // namespace
