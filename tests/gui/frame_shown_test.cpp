// The frame on the screen is the frame the window gives: a snapshot, the clipboard's image
// and the pixel read-out are the frame shown; playing at the file's rate shows its frames at
// their times; the page and key-frame keys go where they say from anywhere in the window;
// an export takes the frames and folder the settings name.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/config.h>
#include <wx/statusbr.h>

#include "app/CMainFrame.h"
#include "engine/document/CQuorinDoc.h"
#include "tests/common/TestClips.h"
#include "tests/common/TestPictures.h"
#include "tests/gui/support/GuiTestSupport.h"
#include "ui/CExportSettingsDlg.h"
#include "ui/CQuorinView.h"
#include "ui/ResourceIds.h"

namespace fs = std::filesystem;

namespace {
using Clock = std::chrono::steady_clock;

// Gives the window the keyboard with a click on its picture, which does nothing else.
void FocusPicture(CMainFrame* pFrame, const std::string& title) {
    ActivateWindow(title);
    const wxPoint at = pFrame->GetView().m_picture.GetScreenRect().GetPosition() + wxPoint(20, 20);
    Xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y), "click", "1"});
    PumpFor(300);
}

// Sends a key to the window; the first key after a click sometimes never reaches it though
// the X server names it active, so it is sent again (at most three times) while moved()
// does not hold.
void Key(CMainFrame* pFrame, const std::string& title, const char* key,
         const std::function<bool()>& moved) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) {
            FocusPicture(pFrame, title);
        }
        ASSERT_TRUE(Xdotool({"key", key}));
        if (PumpUntil(moved, 3000)) {
            return;
        }
    }
}
}  // namespace

class FrameShown : public testing::Test {
protected:
    void SetUp() override {
        if (!StartWindowManager(m_manager, MakeTempDir("gui-shown-wm"))) {
            GTEST_SKIP() << "no window manager (scripts/deps.sh installs openbox)";
        }
    }
    SProgram m_manager;
};

// Paused on frame 13, the snapshot writes frame 13 under its index and stays there; while
// playing, it pauses and writes the frame the picture comes to rest on.
TEST_F(FrameShown, TheSnapshotIsTheFrameOnTheScreen) {
    const std::string clip = CopyClip(MakeClip(AviFfv1Clip(100)), "gui-snapshot", "c.avi");
    const std::string folder = fs::path(clip).parent_path().string();
    CMainFrame* pFrame = OpenClipInWindow(clip);
    ASSERT_NE(pFrame, nullptr);
    CQuorinView& view = pFrame->GetView();
    view.GoToFrame(13);
    ASSERT_TRUE(PumpUntil([&] { return AtRest(*pFrame) && PictureFrame(view) == 13; }));
    Command(pFrame, ID_CONVERT_FRAME);
    EXPECT_EQ(AnswerMessageWindow(),
              "Processed frame 13 -> c.avi_0013.png\nWritten to " + folder + "/c.avi_0013.png");
    EXPECT_EQ(ReadPngIndex(StillName(clip, 13)), 13);
    EXPECT_FALSE(fs::exists(StillName(clip, 14)));
    EXPECT_TRUE(PumpUntil([&] { return AtRest(*pFrame); }));
    EXPECT_EQ(PictureFrame(view), 13);

    Command(pFrame, ID_ANALYSIS_PLAY);
    ASSERT_TRUE(PumpUntil([&] { return PictureFrame(view) >= 20; }));
    Command(pFrame, ID_CONVERT_FRAME);
    const wxString message = AnswerMessageWindow();
    int written = -1;
    ASSERT_EQ(std::sscanf(message.utf8_str(), "Processed frame %d", &written), 1) << message;
    EXPECT_TRUE(
        PumpUntil([&] { return AtRest(*pFrame) && pFrame->GetDocument().GetMode() == ModeNone; }));
    EXPECT_EQ(PictureFrame(view), written);
    EXPECT_EQ(ReadPngIndex(StillName(clip, written)), written);
    pFrame->Destroy();
    PumpFor(100);
}

// Space plays a 25 frames/s clip at 25 frames/s, each frame shown, and pauses it.
TEST_F(FrameShown, PlayShowsTheFramesAtTheFilesRate) {
    CMainFrame* pFrame =
        OpenClipInWindow(CopyClip(MakeClip(AviFfv1Clip(150)), "gui-play", "c.avi"));
    ASSERT_NE(pFrame, nullptr);
    CQuorinView& view = pFrame->GetView();
    const CQuorinDoc& doc = pFrame->GetDocument();
    ASSERT_TRUE(PumpUntil([&] { return PictureFrame(view) == 0; }));
    FocusPicture(pFrame, "c.avi - Molvane");
    Key(pFrame, "c.avi - Molvane", "space", [&] { return doc.GetState() == StateRunning; });
    ASSERT_EQ(doc.GetState(), StateRunning);
    // For three seconds from the first frame after 0: how far the frames go, and how many
    // pictures the window shows.
    ASSERT_TRUE(PumpUntil([&] { return doc.GetCurrentFrame() > 0; }, 5000));
    const auto start = Clock::now();
    const int64_t firstFrame = doc.GetCurrentFrame();
    const int64_t firstShown = view.PicturesShown();
    PumpUntil([&] { return Clock::now() - start > std::chrono::seconds(3); }, 10000);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const int64_t frames = doc.GetCurrentFrame() - firstFrame;
    const int64_t shown = view.PicturesShown() - firstShown;
    EXPECT_NEAR(frames / seconds, 25.0, 2.5) << frames << " frames in " << seconds << " s";
    EXPECT_NEAR(shown / seconds, 25.0, 2.5) << shown << " pictures in " << seconds << " s";
    Key(pFrame, "c.avi - Molvane", "space", [&] { return doc.GetState() != StateRunning; });
    EXPECT_TRUE(PumpUntil([&] { return AtRest(*pFrame); }));
    const int rest = PictureFrame(view);
    PumpFor(300);
    EXPECT_EQ(PictureFrame(view), rest);
    EXPECT_LT(rest, 149);
    pFrame->Destroy();
    PumpFor(100);
}

// With the focus on the picture: Page Down and Page Up move a page of the slider, Ctrl+Right
// and Ctrl+Left to the next and previous key frame, and the picture follows.
TEST_F(FrameShown, PageAndKeyFrameKeysWorkFromThePicture) {
    SClipSpec spec = Mp4H264Clip(100);
    spec.codecArgs = {"-c:v", "libx264",     "-preset",  "veryfast",      "-g",
                      "12",   "-keyint_min", "12",       "-sc_threshold", "0",
                      "-bf",  "2",           "-pix_fmt", "yuv420p"};
    CMainFrame* pFrame = OpenClipInWindow(CopyClip(MakeClip(spec), "gui-keys", "k.mp4"));
    ASSERT_NE(pFrame, nullptr);
    CQuorinView& view = pFrame->GetView();
    const int page = view.m_slider.GetPageSize();
    ASSERT_GT(page, 1);
    FocusPicture(pFrame, "k.mp4 - Molvane");
    struct SStep {
        const char* m_pszKey;
        int m_nFrame;
    };
    for (const SStep& step : {SStep{"Next", page}, SStep{"Next", 2 * page}, SStep{"Prior", page},
                              SStep{"Home", 0}, SStep{"ctrl+Right", 12}, SStep{"ctrl+Right", 24},
                              SStep{"ctrl+Left", 12}, SStep{"ctrl+Left", 0}}) {
        SCOPED_TRACE(step.m_pszKey);
        const int before = PictureFrame(view);
        Key(pFrame, "k.mp4 - Molvane", step.m_pszKey, [&] {
            return pFrame->GetDocument().GetStepTarget() >= 0 || PictureFrame(view) != before;
        });
        EXPECT_TRUE(PumpUntil([&] {
            return AtRest(*pFrame) && PictureFrame(view) == step.m_nFrame;
        })) << "picture "
            << PictureFrame(view);
        EXPECT_EQ(view.m_slider.GetValue(), step.m_nFrame);
    }
    // A key frame, marked as one.
    EXPECT_TRUE(view.m_strFacts.EndsWith(" K")) << view.m_strFacts;
    pFrame->Destroy();
    PumpFor(100);
}

// The read-out names the pixel of the frame shown: after a step it is the new frame's,
// and after another file opens it is never the old file's.
TEST_F(FrameShown, ThePixelReadOutFollowsTheFrameShown) {
    CMainFrame* pFrame =
        OpenClipInWindow(CopyClip(MakeClip(AviFfv1Clip(10)), "gui-pixel", "c.avi"));
    ASSERT_NE(pFrame, nullptr);
    CQuorinView& view = pFrame->GetView();
    SPicBox& box = view.m_picture;
    ASSERT_TRUE(PumpUntil([&] { return PictureFrame(view) == 0; }));
    ActivateWindow("c.avi - Molvane");
    // The read-out the frame held gives for the pointer's place ("" off the frame), and the
    // red of that pixel.
    int red = -1;
    auto expected = [&] {
        int x = 0, y = 0;
        uint8_t rgb[3];
        if (!box.PixelAt(box.ScreenToClient(wxGetMousePosition()), x, y, rgb)) {
            return wxString();
        }
        red = rgb[0];
        return wxString::Format("x %d, y %d: R %u G %u B %u", x, y, rgb[0], rgb[1], rgb[2]);
    };
    // Cell 0 of the grid below the red band: dark where bit 0 of the frame's index is clear.
    const wxSize client = box.GetClientSize();
    const SPicRect drawn = box.DrawRect(client.x, client.y);
    const wxPoint at = box.ClientToScreen(wxPoint(drawn.left + (drawn.right - drawn.left) / 16,
                                                  drawn.top + (drawn.bottom - drawn.top) * 3 / 8));
    ASSERT_TRUE(Xdotool({"mousemove", std::to_string(at.x), std::to_string(at.y)}));
    ASSERT_TRUE(PumpUntil([&] { return !view.m_strPixel.empty(); }, 5000));
    EXPECT_EQ(view.m_strPixel, expected());
    EXPECT_LT(red, 64);
    Command(pFrame, ID_FRAME_NEXT);
    ASSERT_TRUE(PumpUntil([&] { return AtRest(*pFrame) && PictureFrame(view) == 1; }));
    EXPECT_EQ(view.m_strPixel, expected());
    EXPECT_GT(red, 192);
    EXPECT_EQ(pFrame->GetStatusBar()->GetStatusText(kStatusPixelPane), view.m_strPixel);

    // Another file, smaller, the pointer where it was.
    const wxString before = view.m_strPixel;
    SClipSpec small = AviFfv1Clip(4);
    small.width = 160;
    small.height = 120;
    ASSERT_TRUE(pFrame->OpenDocumentFile(CopyClip(MakeClip(small), "gui-pixel-small", "s.avi")));
    ASSERT_TRUE(PumpUntil([&] { return AtRest(*pFrame) && PictureFrame(view) == 0; }));
    PumpFor(300);
    EXPECT_EQ(view.m_strPixel, expected());
    EXPECT_NE(view.m_strPixel, before);
    pFrame->Destroy();
    PumpFor(100);
}

// Edit > Copy Frame puts the frame shown on the clipboard as another program reads it, pixel
// for pixel; Copy Properties puts the properties there as text.
TEST_F(FrameShown, TheClipboardHoldsTheFrameShown) {
    CMainFrame* pFrame = OpenClipInWindow(CopyClip(MakeClip(AviFfv1Clip(10)), "gui-copy", "c.avi"));
    ASSERT_NE(pFrame, nullptr);
    CQuorinView& view = pFrame->GetView();
    view.GoToFrame(6);
    ASSERT_TRUE(PumpUntil([&] { return AtRest(*pFrame) && PictureFrame(view) == 6; }));
    Command(pFrame, ID_EDIT_COPY);
    const std::string dir = MakeTempDir("gui-copy-read");
    ASSERT_TRUE(ReadClipboard("image/png", dir + "/frame.png"));
    SRgbPicture copied;
    ASSERT_TRUE(ReadPngRgb(dir + "/frame.png", copied));
    EXPECT_EQ(copied.FrameIndex(), 6);
    const SPicture shown = view.m_picture.Picture();
    ASSERT_EQ(copied.m_nWidth, shown.m_format.m_nWidth);
    ASSERT_EQ(copied.m_nHeight, shown.m_format.m_nHeight);
    int different = 0;
    for (int row = 0; row < copied.m_nHeight; ++row) {
        for (int col = 0; col < copied.m_nWidth; ++col) {
            const uint8_t* bgr = shown.Row(row) + 3 * col;
            const uint8_t* rgb = &copied.m_pixels[(size_t(row) * copied.m_nWidth + col) * 3];
            different += rgb[0] != bgr[2] || rgb[1] != bgr[1] || rgb[2] != bgr[0];
        }
    }
    EXPECT_EQ(different, 0) << "pixels unlike the frame shown";

    Command(pFrame, ID_EDIT_COPY_PROPERTIES);
    ASSERT_TRUE(ReadClipboard("UTF8_STRING", dir + "/properties.txt"));
    const std::string text = ReadAll(dir + "/properties.txt");
    EXPECT_EQ(text, std::string(pFrame->PropertiesText().utf8_str()));
    for (const char* label : {"File size: ", "Bit rate: ", "Colour range: ", "Matrix: ",
                              "Primaries: ", "Transfer: ", "Chroma siting: "}) {
        EXPECT_NE(text.find(label), std::string::npos) << label;
    }
    pFrame->Destroy();
    PumpFor(100);
}

// The settings' frames and folder, kept with them: a sequence of frames 3 to 11, every 4th,
// into another folder, named by the frames' indexes.
TEST_F(FrameShown, AnExportTakesTheFramesAndFolderOfTheSettings) {
    const std::string clip = CopyClip(MakeClip(AviFfv1Clip(20)), "gui-export-settings", "c.avi");
    const std::string out = MakeTempDir("gui-export-out");
    CMainFrame* pFrame = OpenClipInWindow(clip);
    ASSERT_NE(pFrame, nullptr);
    SDialogAnswer<CExportSettingsDlg> answer([&](CExportSettingsDlg& dialog) {
        dialog.SetRange(3, "11", 4);
        dialog.SetFolder(out);
        Press(&dialog, wxEVT_BUTTON, wxID_OK);
    });
    Command(pFrame, ID_FILE_SETTINGS);
    ASSERT_TRUE(answer.Answered());
    EXPECT_EQ(wxConfigBase::Get()->Read("/Settings/FromFrame"), "3");
    EXPECT_EQ(wxConfigBase::Get()->Read("/Settings/EveryFrame"), "4");
    EXPECT_EQ(wxConfigBase::Get()->Read("/Settings/OutputFolder"), out);

    Command(pFrame, ID_CONVERT_SEQUENCE);
    EXPECT_EQ(AnswerMessageWindow(), "Process finished. 3 frames total.\nWritten to " + out +
                                         "/c.avi_0003.png to c.avi_0011.png, every 4");
    EXPECT_EQ(NamesIn(out),
              (std::vector<std::string>{"c.avi_0003.png", "c.avi_0007.png", "c.avi_0011.png"}));
    for (const int n : {3, 7, 11}) {
        EXPECT_EQ(ReadPngIndex(out + "/" + fs::path(StillName(clip, n)).filename().string()), n);
    }
    EXPECT_FALSE(fs::exists(StillName(clip, 3)));  // nothing next to the video
    // Back to the defaults for the tests after this one.
    pFrame->SetExportSettings(SExportSettings{});
    wxConfigBase::Get()->DeleteGroup("/Settings");
    pFrame->Destroy();
    PumpFor(100);
}
