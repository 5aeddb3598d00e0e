// The desktop program as a user meets it: Cancel in the compression dialog ends the AVI
// run without a file, the average volume lands in the video's folder, and the settings
// live where the desktop keeps them.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>
#include <wx/config.h>
#include <wx/timer.h>
#include <wx/toolbar.h>

#include "app/AppSettings.h"
#include "ui/CCompressionDlg.h"
#include "app/CMainFrame.h"
#include "engine/document/CQuorinDoc.h"
#include "ui/CQuorinView.h"
#include "tests/gui/support/GuiTestSupport.h"
#include "ui/ResourceIds.h"
#include "ui/SMessageWindow.h"
#include "tests/common/TestClips.h"

namespace fs = std::filesystem;

namespace {
// A file that cannot be opened gives an empty string, so a search in its text finds nothing.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Mode, state and slider must all hold in the same poll; the callers pump events until they do,
// since the end of a run reaches the window through the event loop.
bool RestsPausedWithModeOff(CMainFrame& frame) {
    const CQuorinDoc& doc = frame.GetDocument();
    return doc.GetMode() == ModeNone && doc.GetState() == StatePaused &&
           frame.GetView().m_slider.IsEnabled();
}
}  // namespace

TEST(DesktopMends, CancelInTheCompressionDialogWritesNothingAndEndsTheRun) {
    const std::string clip = CopyClip(MakeClip(AviFfv1Clip(20)), "gui-cancel", "clip.avi");
    CMainFrame* pFrame = OpenClipInWindow(clip);
    ASSERT_NE(pFrame, nullptr);
    CQuorinDoc& doc = pFrame->GetDocument();

    // The dialog runs its own loop: the timer answers it from inside that loop.
    bool bAnswered = false;
    // OpenWindow gives null on ticks before the dialog exists, so those do nothing. The flag is
    // set before the press, so a later tick that still finds the dialog does not press Cancel a
    // second time.
    wxTimer answer;
    answer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (auto* pDialog = OpenWindow<CCompressionDlg>(); pDialog && !bAnswered) {
            bAnswered = true;
            Press(pDialog, wxEVT_BUTTON, wxID_CANCEL);
        }
    });
    // Started ahead of the command, so that ticks are already coming when the dialog opens and
    // blocks its caller.
    answer.Start(50);
    Press(pFrame, wxEVT_MENU, ID_CONVERT_AVI);
    EXPECT_EQ(doc.GetMode(), ModeAvi);
    ASSERT_TRUE(PumpUntil([&] { return bAnswered; }, 60000));
    answer.Stop();

    ASSERT_TRUE(PumpUntil([&] { return RestsPausedWithModeOff(*pFrame); }, 30000));
    PumpFor(300);  // a late message or a late file would show up here
    EXPECT_EQ(OpenWindow<SMessageWindow>(), nullptr) << "a cancelled run reports nothing";
    EXPECT_FALSE(fs::exists(clip + ".avi"));
    // Tool check marks are brought up to date by update events; forcing them here makes the next
    // line read the mark as it stands after the run.
    pFrame->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    EXPECT_FALSE(pFrame->GetToolBar()->GetToolState(ID_CONVERT_AVI));
    EXPECT_EQ(doc.GetCurrentFrame(), 0);

    // A top-level window is deleted only once the event loop gets to it, so events are pumped
    // before the test returns.
    pFrame->Destroy();
    PumpFor(100);
}

TEST(DesktopMends, AverageLandsInTheVideosFolderNotTheCurrentOne) {
    const std::string clip = CopyClip(MakeClip(AviFfv1Clip(10)), "gui-average", "clip.avi");
    const fs::path elsewhere = MakeTempDir("gui-average-cwd");
    const fs::path before = fs::current_path();
    // Changed before the clip opens and the run starts, so an output name without a folder would
    // land in elsewhere, where the last two checks look for it.
    fs::current_path(elsewhere);
    CMainFrame* pFrame = OpenClipInWindow(clip);
    ASSERT_NE(pFrame, nullptr);

    Press(pFrame, wxEVT_MENU, ID_AVERAGE_SEQUENCE);
    ASSERT_TRUE(PumpUntil([] { return OpenWindow<SMessageWindow>() != nullptr; }, 60000));
    Press(OpenWindow<SMessageWindow>(), wxEVT_BUTTON, wxID_OK);
    ASSERT_TRUE(PumpUntil([&] { return RestsPausedWithModeOff(*pFrame); }, 30000));

    const fs::path folder = fs::path(clip).parent_path();
    EXPECT_TRUE(fs::exists(folder / "clip.avi.dim"));
    EXPECT_TRUE(fs::exists(folder / "clip.avi.ima"));
    EXPECT_FALSE(fs::exists(elsewhere / "clip.avi.dim"));
    EXPECT_FALSE(fs::exists(elsewhere / "clip.avi.ima"));

    pFrame->Destroy();
    PumpFor(100);
    // The current folder belongs to the whole process, so it is put back for the tests that
    // follow.
    fs::current_path(before);
}

TEST(DesktopMends, SettingsLiveInTheXdgFolderAndEarlierOnesAreCarriedOver) {
    const fs::path home = getenv("HOME");
    const fs::path config = MakeTempDir("gui-xdg");
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    {
        // The inner block closes the stream, so the text is on disk before OpenSettings looks for
        // it.
        std::ofstream legacy(home / ".Molvane");
        legacy << "[Recent File List]\nFile1=/videos/old.avi\n";
    }
    const wxString path = SettingsFilePath("Molvane");
    EXPECT_EQ(std::string(path.utf8_str()), (config / "Molvane.conf").string());

    std::unique_ptr<wxConfigBase> settings(OpenSettings("Molvane", "Molvane"));
    wxString file1;
    EXPECT_TRUE(settings->Read("/Recent File List/File1", &file1));
    EXPECT_EQ(file1, "/videos/old.avi");
    settings->Write("/Recent File List/File2", "/videos/new.avi");
    // The config object keeps changes in memory until flushed; without this the file read next
    // could lack File2.
    settings->Flush();
    EXPECT_NE(ReadText(config / "Molvane.conf").find("File2=/videos/new.avi"), std::string::npos);
    EXPECT_EQ(ReadText(home / ".Molvane").find("File2"), std::string::npos)
        << "the old file is left as it was";

    // This file lies in HOME, not in the temporary folder, so a later test could pick up its
    // entries if it stayed.
    fs::remove(home / ".Molvane");
    unsetenv("XDG_CONFIG_HOME");
}
