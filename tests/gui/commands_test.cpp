// Enabling and check marks of the toolbar and the Analysis menu, driven by the
// document's rules: at start, with a clip open, and during a sequence run.
#include <filesystem>
#include <map>

#include <gtest/gtest.h>
#include <wx/menu.h>
#include <wx/toolbar.h>

#include "app/CMainFrame.h"
#include "engine/document/CQuorinDoc.h"
#include "ui/CQuorinView.h"
#include "tests/gui/support/GuiTestSupport.h"
#include "ui/ResourceIds.h"
#include "ui/SMessageWindow.h"
#include "tests/common/TestClips.h"

namespace {
const int kTools[] = {ID_FILE_OPEN,        ID_ANALYSIS_START,
                      ID_ANALYSIS_PAUSE,   ID_FRAME_PREV,
                      ID_FRAME_NEXT,       ID_CONVERT_FRAME,
                      ID_CONVERT_SEQUENCE, ID_CONVERT_AVI,
                      ID_AVERAGE_SEQUENCE};
const int kMenuItems[] = {ID_ANALYSIS_START, ID_ANALYSIS_PAUSE,
                          ID_ANALYSIS_STOP};

// "1" enabled, "0" disabled, per tool in toolbar order, then per Analysis menu item.
std::string Enabling(CMainFrame& frame) {
    frame.UpdateWindowUI(wxUPDATE_UI_RECURSE);
    frame.GetMenuBar()->UpdateMenus();
    std::string s;
    for (const int id : kTools) {
        s += frame.GetToolBar()->GetToolEnabled(id) ? '1' : '0';
    }
    s += ' ';
    for (const int id : kMenuItems) {
        s += frame.GetMenuBar()->IsEnabled(id) ? '1' : '0';
    }
    return s;
}

std::string Checks(CMainFrame& frame) {
    std::string s;
    for (const int id : {ID_CONVERT_SEQUENCE, ID_CONVERT_AVI,
                         ID_AVERAGE_SEQUENCE}) {
        s += frame.GetToolBar()->GetToolState(id) ? '1' : '0';
    }
    return s;
}

SMessageWindow* OpenMessage() {
    for (wxWindow* pWindow : wxTopLevelWindows) {
        if (auto* pMessage = dynamic_cast<SMessageWindow*>(pWindow)) {
            return pMessage;
        }
    }
    return nullptr;
}
}  // namespace

TEST(Commands, FollowTheDocumentFromStartThroughASequenceRun) {
    const int kFrames = 40;
    const std::string clip = CopyClip(MakeClip(AviFfv1Clip(kFrames)), "gui-cmd", "clip.avi");
    auto* pFrame = new CMainFrame;
    pFrame->Show();
    pFrame->NewDocument();
    EXPECT_EQ(pFrame->GetTitle(), "Untitled - Molvane");
    EXPECT_EQ(Enabling(*pFrame), "100000000 000");
    EXPECT_FALSE(
        pFrame->GetMenuBar()->IsEnabled(ID_FILE_MRU_FILE1));  // no recent files yet

    ASSERT_TRUE(pFrame->OpenDocumentFile(clip));
    CQuorinDoc& doc = pFrame->GetDocument();
    ASSERT_TRUE(PumpUntil([&] { return doc.GetState() == StatePaused; }));
    EXPECT_EQ(pFrame->GetTitle(), "clip.avi - Molvane");
    EXPECT_EQ(Enabling(*pFrame), "111111111 111");
    EXPECT_EQ(Checks(*pFrame), "000");

    // The sequence button, through the command path.
    wxCommandEvent press(wxEVT_MENU, ID_CONVERT_SEQUENCE);
    pFrame->GetEventHandler()->ProcessEvent(press);
    EXPECT_EQ(doc.GetMode(), ModeSequence);
    EXPECT_EQ(Enabling(*pFrame), "101000000 011");
    EXPECT_FALSE(pFrame->GetView().m_slider.IsEnabled());

    // The run ends with its message, shown while the streaming thread waits.
    ASSERT_TRUE(PumpUntil([] { return OpenMessage() != nullptr; }, 60000));
    wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
    OpenMessage()->GetEventHandler()->ProcessEvent(ok);
    ASSERT_TRUE(
        PumpUntil([&] { return doc.GetMode() == ModeNone && doc.GetState() == StatePaused; }));
    EXPECT_EQ(Enabling(*pFrame), "111111111 111");
    EXPECT_EQ(Checks(*pFrame), "000");
    EXPECT_TRUE(pFrame->GetView().m_slider.IsEnabled());
    EXPECT_TRUE(std::filesystem::exists(clip + "_0000.png"));
    EXPECT_TRUE(std::filesystem::exists(clip + "_0039.png"));
    EXPECT_TRUE(
        pFrame->GetMenuBar()->IsEnabled(ID_FILE_MRU_FILE1));  // the clip is listed

    pFrame->Destroy();
    PumpFor(100);
}
