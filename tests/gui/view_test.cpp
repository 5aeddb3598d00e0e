// The analysis view: its layout, its status text and how it takes frames.
#include <vector>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/stattext.h>

#include "engine/document/CQuorinDoc.h"
#include "ui/CQuorinView.h"
#include "tests/gui/support/GuiTestSupport.h"
#include "tests/engine/support/SDocTestAccess.h"
#include "ui/PicGeometry.h"
#include "ui/ResourceIds.h"
#include "ui/STimelineStrip.h"

namespace {
// Gives each test its own document and a real, shown frame with the view as its child. The tests
// call the view's handlers directly instead of opening a clip, so what they check depends only on
// the values they pass in.
struct SViewTest : testing::Test {
    SViewTest() : m_pFrame(new wxFrame(nullptr, wxID_ANY, "view")) {
        m_pView = new CQuorinView(m_pFrame, &m_doc);
        m_pFrame->SetClientSize(600, 500);
        m_pFrame->Show();
        // Serves the pending show and size events, so that the view has its final size before a
        // test measures it.
        PumpFor(200);
    }
    ~SViewTest() override {
        // Destroying a top-level window is deferred, so the view can outlive m_doc, which goes as
        // soon as this destructor ends; it has to let go of the document first.
        m_pView->DetachDocument();
        m_pFrame->Destroy();
    }
    CQuorinDoc m_doc;
    wxFrame* m_pFrame;
    CQuorinView* m_pView;
};
}  // namespace

TEST_F(SViewTest, LaysOutPictureStatusSliderAndTimelineFromTheBottom) {
    ASSERT_EQ(m_pView->GetClientSize(), wxSize(600, 500));
    const int strip = STimelineStrip::kHeight;
    // From the bottom up: the strip, 20 pixels of slider, 20 of status text, and the picture takes
    // the rest, 500 - 40 - strip.
    EXPECT_EQ(m_pView->m_picture.GetRect(), wxRect(0, 0, 600, 460 - strip));
    EXPECT_EQ(m_pView->m_slider.GetRect(), wxRect(0, 480 - strip, 600, 20));
    EXPECT_EQ(m_pView->Strip().GetRect(), wxRect(0, 500 - strip, 600, strip));
    const wxWindow* pStatus = m_pView->FindWindow(IDC_STATUS);
    ASSERT_NE(pStatus, nullptr);
    EXPECT_EQ(pStatus->GetPosition(), wxPoint(0, 460 - strip));
}

TEST_F(SViewTest, StatusAndSliderFollowTheFramePosition) {
    m_pView->OnInitialUpdate();  // no file: builds nothing
    EXPECT_EQ(m_pView->m_strStatus, "Not analyzing. Open a video file and push \"start\".");
    SDocTestAccess::SetFrameCount(m_doc, 250);
    m_pView->SetSliderRange(250);
    m_pView->OnFramePosition(0);
    EXPECT_EQ(m_pView->m_slider.GetValue(), 0);
    EXPECT_EQ(m_pView->m_strStatus, "Analyzing... Frame: 1/250");
    // Positions count from 0 and the text from 1, so 249 is the last of 250 frames.
    m_pView->OnFramePosition(249);
    EXPECT_EQ(m_pView->m_slider.GetValue(), 249);
    EXPECT_EQ(m_pView->m_strStatus, "Analyzing... Frame: 250/250");
    // Beside it, the frame's index as its still is named.
    EXPECT_EQ(static_cast<wxStaticText*>(m_pView->FindWindow(IDC_STATUS))->GetLabel(),
              "Analyzing... Frame: 250/250  #249");
    m_pView->ResetDisplay();
    EXPECT_EQ(m_pView->m_slider.GetValue(), 0);
    EXPECT_EQ(m_pView->m_strStatus, CQuorinView::kIdleText);
}

TEST_F(SViewTest, PictureOfAnotherSizeKeepsThePreviousFrame) {
    m_pView->m_picture.SetFormat(PackedBgr24(33, 20));
    const size_t size = PackedBgr24(33, 20).Bytes();
    // The two fills differ, so the bytes held at the end tell which picture was kept.
    std::vector<uint8_t> frame(size, 200), other(size, 7);
    m_pView->OnFramePixels(PackedPicture(33, 20, frame.data()));
    // One row fewer than the format set above, so this picture must not replace the first.
    m_pView->OnFramePixels(PackedPicture(33, 19, other.data()));
    ASSERT_TRUE(m_pView->m_picture.HasPixels());
    const SPicture held = m_pView->m_picture.Picture();
    EXPECT_EQ(std::vector<uint8_t>(held.m_pRows, held.m_pRows + size), frame);
}
