// The picture box: where a frame lands, which blocks it takes, and what it draws.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <wx/colour.h>
#include <wx/frame.h>

#include "ui/PicGeometry.h"
#include "ui/SPicBox.h"

namespace {
SBitmapInfoHeader Header(int32_t width, int32_t height) {
    SBitmapInfoHeader header{};
    header.biSize = 40;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biSizeImage = static_cast<uint32_t>(DibImageSize(width, height));
    return header;
}

struct SPicBoxTest : testing::Test {
    SPicBoxTest() : m_pFrame(new wxFrame(nullptr, wxID_ANY, "picture box")) {
        m_pBox = new SPicBox(m_pFrame, wxID_ANY, wxPoint(0, 0), wxSize(200, 150));
        m_pFrame->Show();
    }
    ~SPicBoxTest() override { m_pFrame->Destroy(); }
    wxFrame* m_pFrame;
    SPicBox* m_pBox;
};
}  // namespace

TEST(DrawRect, FrameLandsLetterboxedOrUnscaled) {
    struct SCase {
        int boxW, boxH, frameW, frameH;
        SPicRect expected;
    } const cases[] = {
        {400, 300, 720, 576, {12, 0, 388, 300}},   // fills the height
        {400, 300, 640, 360, {0, 37, 400, 263}},   // fills the width
        {320, 240, 640, 480, {0, 0, 320, 240}},    // equal ratios fill the width
        {800, 600, 720, 576, {40, 12, 760, 588}},  // fits: unscaled, centred
        {641, 481, 640, 480, {0, 0, 640, 480}},    // odd surplus stays right and bottom
    };
    for (const SCase& c : cases) {
        EXPECT_EQ(ComputeDrawRect(c.boxW, c.boxH, c.frameW, c.frameH), c.expected)
            << c.boxW << "x" << c.boxH << " / " << c.frameW << "x" << c.frameH;
    }
}

TEST_F(SPicBoxTest, TakesExactlyOnePictureAndRefusesShortBlocks) {
    ASSERT_EQ(DibRowBytes(721), 2164);
    ASSERT_EQ(DibImageSize(721, 576), 1246464);
    m_pBox->SetFormat(Header(721, 576));
    EXPECT_FALSE(m_pBox->HasPixels());

    std::vector<uint8_t> first(1246464, 0x11);
    ASSERT_TRUE(m_pBox->SetPixels(first.data(), int32_t(first.size())));

    std::vector<uint8_t> shortBlock(1246463, 0x22);
    EXPECT_FALSE(m_pBox->SetPixels(shortBlock.data(), int32_t(shortBlock.size())));
    EXPECT_EQ(std::memcmp(m_pBox->Pixels(), first.data(), first.size()), 0);

    std::vector<uint8_t> longBlock(1246464 + 100, 0x33);
    EXPECT_TRUE(m_pBox->SetPixels(longBlock.data(), int32_t(longBlock.size())));
    EXPECT_EQ(std::memcmp(m_pBox->Pixels(), longBlock.data(), 1246464), 0);

    EXPECT_TRUE(m_pBox->SetPixels(nullptr, 12345));
    EXPECT_FALSE(m_pBox->HasPixels());
    m_pBox->SetPixels(first.data(), int32_t(first.size()));
    m_pBox->SetFormat(Header(10, 10));  // a new format drops the frame
    EXPECT_FALSE(m_pBox->HasPixels());
}

TEST_F(SPicBoxTest, DrawsBottomUpBgrUprightWithoutSmoothingOnGrey) {
    // 4 x 2 frame, bottom row first, B G R: bottom row black, top row red, green, blue, white.
    const uint8_t wide[] = {
        0, 0, 0,   0, 0,   0, 0,   0, 0, 0,   0,   0,    // bottom
        0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255,  // top
    };
    m_pBox->SetFormat(Header(4, 2));
    ASSERT_TRUE(m_pBox->SetPixels(wide, sizeof wide));
    // Halved into a 2 x 1 box: nearest neighbour keeps whole source pixels (red and blue of
    // the top row), where smoothing would mix them with their neighbours.
    const wxImage halved = m_pBox->RenderFrame(2, 1);
    EXPECT_EQ(wxColour(halved.GetRed(0, 0), halved.GetGreen(0, 0), halved.GetBlue(0, 0)), *wxRED);
    EXPECT_EQ(wxColour(halved.GetRed(1, 0), halved.GetGreen(1, 0), halved.GetBlue(1, 0)), *wxBLUE);

    // 2 x 2 frame (rows padded to 8 bytes) in a 6 x 4 box: unscaled at (2, 1), grey around.
    const uint8_t small[] = {
        0,   0, 255, 0,   255, 0,   0, 0,  // bottom: red, green
        255, 0, 0,   255, 255, 255, 0, 0,  // top: blue, white
    };
    m_pBox->SetFormat(Header(2, 2));
    ASSERT_TRUE(m_pBox->SetPixels(small, sizeof small));
    const wxImage boxed = m_pBox->RenderFrame(6, 4);
    const auto at = [&](int x, int y) {
        return wxColour(boxed.GetRed(x, y), boxed.GetGreen(x, y), boxed.GetBlue(x, y));
    };
    EXPECT_EQ(at(2, 1), *wxBLUE);
    EXPECT_EQ(at(3, 1), *wxWHITE);
    EXPECT_EQ(at(2, 2), *wxRED);
    EXPECT_EQ(at(3, 2), *wxGREEN);
    for (const wxPoint p : {wxPoint(0, 0), wxPoint(1, 2), wxPoint(4, 1), wxPoint(2, 3)}) {
        EXPECT_EQ(at(p.x, p.y), wxColour(128, 128, 128));
    }
}
