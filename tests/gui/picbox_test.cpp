// The picture box: where a frame lands, which blocks it takes, and what it draws.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <wx/colour.h>
#include <wx/frame.h>

#include "ui/PicGeometry.h"
#include "ui/SPicBox.h"

namespace {
// A picture of width x height whose rows lie stride bytes apart in bytes.
SPicture Rows(const uint8_t* bytes, int32_t width, int32_t height, int32_t stride) {
    SPicture picture{PackedBgr24(width, height), bytes};
    picture.m_format.m_nStride = stride;
    return picture;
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

TEST_F(SPicBoxTest, TakesPicturesOfItsFormatInAnyStride) {
    m_pBox->SetFormat(PackedBgr24(721, 576));
    EXPECT_FALSE(m_pBox->HasPixels());

    std::vector<uint8_t> first(721 * 3 * 576, 0x11);
    ASSERT_TRUE(m_pBox->SetPixels(PackedPicture(721, 576, first.data())));
    EXPECT_EQ(m_pBox->Picture().m_format, PackedBgr24(721, 576));

    // Another size is refused and changes nothing.
    std::vector<uint8_t> other(720 * 3 * 576, 0x22);
    EXPECT_FALSE(m_pBox->SetPixels(PackedPicture(720, 576, other.data())));
    EXPECT_EQ(std::memcmp(m_pBox->Picture().m_pRows, first.data(), first.size()), 0);

    // Rows that lie apart are kept packed.
    const int32_t stride = 721 * 3 + 100;
    std::vector<uint8_t> apart(static_cast<size_t>(stride) * 576, 0x33);
    for (int y = 0; y < 576; ++y) {
        std::memset(apart.data() + static_cast<size_t>(y) * stride + 721 * 3, 0x44, 100);
    }
    EXPECT_TRUE(m_pBox->SetPixels(Rows(apart.data(), 721, 576, stride)));
    EXPECT_EQ(
        std::vector<uint8_t>(m_pBox->Picture().m_pRows, m_pBox->Picture().m_pRows + first.size()),
        std::vector<uint8_t>(first.size(), 0x33));

    EXPECT_TRUE(m_pBox->SetPixels(SPicture{}));
    EXPECT_FALSE(m_pBox->HasPixels());
    m_pBox->SetPixels(PackedPicture(721, 576, first.data()));
    m_pBox->SetFormat(PackedBgr24(10, 10));  // a new format drops the frame
    EXPECT_FALSE(m_pBox->HasPixels());
}

TEST_F(SPicBoxTest, DrawsTopDownBgrWithoutSmoothingOnGrey) {
    // 4 x 2 frame, top row first, B G R: top row red, green, blue, white, bottom row black.
    const uint8_t wide[] = {
        0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255,  // top
        0, 0, 0,   0, 0,   0, 0,   0, 0, 0,   0,   0,    // bottom
    };
    m_pBox->SetFormat(PackedBgr24(4, 2));
    ASSERT_TRUE(m_pBox->SetPixels(PackedPicture(4, 2, wide)));
    // Halved into a 2 x 1 box: nearest neighbour keeps whole source pixels (red and blue of
    // the top row), where smoothing would mix them with their neighbours.
    const wxImage halved = m_pBox->RenderFrame(2, 1);
    EXPECT_EQ(wxColour(halved.GetRed(0, 0), halved.GetGreen(0, 0), halved.GetBlue(0, 0)), *wxRED);
    EXPECT_EQ(wxColour(halved.GetRed(1, 0), halved.GetGreen(1, 0), halved.GetBlue(1, 0)), *wxBLUE);

    // 2 x 2 frame (rows 8 bytes apart) in a 6 x 4 box: unscaled at (2, 1), grey around.
    const uint8_t small[] = {
        255, 0, 0,   255, 255, 255, 0, 0,  // top: blue, white
        0,   0, 255, 0,   255, 0,   0, 0,  // bottom: red, green
    };
    m_pBox->SetFormat(PackedBgr24(2, 2));
    ASSERT_TRUE(m_pBox->SetPixels(Rows(small, 2, 2, 8)));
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
