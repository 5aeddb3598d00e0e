// What an analyst reaches for in the window: going to a frame by number or time, the
// frame's type, time and timecode beside its number, zoom, panning and the pixel under the
// pointer, the stepping keys anywhere in the window, Cancel beside an export's progress,
// the stills' format, and the stored orientation of a phone clip.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/statusbr.h>
#include <wx/config.h>
#include <wx/textdlg.h>
#include <wx/timer.h>

#include "app/CMainFrame.h"
#include "engine/document/CQuorinDoc.h"
#include "tests/common/TestClips.h"
#include "tests/common/TestPictures.h"
#include "tests/gui/support/GuiTestSupport.h"
#include "ui/CQuorinView.h"
#include "ui/CExportSettingsDlg.h"
#include "ui/FrameTarget.h"
#include "ui/ResourceIds.h"
#include "ui/SMessageWindow.h"

namespace fs = std::filesystem;

// Frames are named by their index, as the stills are; what lies outside the video is told
// apart from what names nothing, so that the user is told which it is.
TEST(FrameTarget, IndexesAndTimesNameTheFrameShownThen) {
    using K = SFrameTarget::EKind;
    struct SCase {
        const char* m_pszText;
        K m_eKind;
        int64_t m_llFrame;  // for a Frame
    };
    // 25 frames a second (400000 x 100 ns), 50 frames.
    const SCase cases[] = {
        {"0", K::Frame, 0},           {"31", K::Frame, 31},          {" 49 ", K::Frame, 49},
        {"50", K::PastLast, 0},       {"-1", K::BeforeFirst, 0},     {"- 3", K::BeforeFirst, 0},
        {"abc", K::NotATarget, 0},    {"3.5", K::NotATarget, 0},     {"", K::NotATarget, 0},
        {"1.2s", K::Frame, 30},       {"1.2 s", K::Frame, 30},       {"0:01.6", K::Frame, 40},
        {"00:00:01", K::Frame, 25},   {"0.039s", K::Frame, 0},       {"0.04s", K::Frame, 1},
        {"1.96s", K::Frame, 49},      {"2s", K::PastLast, 0},        {"9s", K::PastLast, 0},
        {"-0.5s", K::BeforeFirst, 0}, {"1:2:3:4", K::NotATarget, 0}, {"s", K::NotATarget, 0}};
    for (const SCase& c : cases) {
        const SFrameTarget target = ParseFrameTarget(c.m_pszText, 400000, 50);
        EXPECT_EQ(target.m_eKind, c.m_eKind) << c.m_pszText;
        if (c.m_eKind == K::Frame) {
            EXPECT_EQ(target.m_llFrame, c.m_llFrame) << c.m_pszText;
        }
    }
    EXPECT_EQ(FrameTargetProblem("50", ParseFrameTarget("50", 400000, 50), 400000, 50),
              "\"50\" is past the last frame. Frames are numbered 0 to 49 (0:00.000 to 0:01.960).");
}

class WindowFeatures : public testing::Test {
protected:
    void SetUp() override {
        if (!StartWindowManager(m_manager, MakeTempDir("gui-features-wm"))) {
            GTEST_SKIP() << "no window manager (scripts/deps.sh installs openbox)";
        }
    }
    SProgram m_manager;
};

// Go to Frame takes an index as the stills are named, or a time; what lies outside the
// video is said with the range, and the dialog comes back with the entry to put right.
TEST_F(WindowFeatures, GoToFrameTakesAnIndexOrATimeAndSaysTheRange) {
    CMainFrame* pFrame = OpenClipInWindow(CopyClip(MakeClip(AviFfv1Clip(50)), "gui-goto", "c.avi"));
    ASSERT_NE(pFrame, nullptr);
    CQuorinView& view = pFrame->GetView();
    struct SCase {
        const char* m_pszText;
        const char* m_pszProblem;  // how the message starts; null: none
        int m_nFrame;              // where the picture goes (after the entry put right)
    };
    const SCase cases[] = {
        {"31", nullptr, 31},
        {"0", nullptr, 0},
        {"0:01.6", nullptr, 40},
        {"50", "\"50\" is past the last frame. Frames are numbered 0 to 49", 49},
        {"9s", "\"9s\" is past the last frame.", 49},
        {"-1", "\"-1\" is before the first frame.", 49},
        {"x", "\"x\" is neither a frame number nor a time", 49},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_pszText);
        // The first showing takes the entry; a second (after the message) the last frame.
        int shown = 0;
        wxString problem;
        wxTimer answer;
        answer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            for (wxWindow* pWindow : wxTopLevelWindows) {
                auto* pDialog = dynamic_cast<wxDialog*>(pWindow);
                if (pDialog == nullptr || !pDialog->IsModal()) {
                    continue;
                }
                if (auto* pEntry = dynamic_cast<wxTextEntryDialog*>(pDialog)) {
                    pEntry->SetValue(shown++ == 0 ? c.m_pszText : "49");
                    Press(pEntry, wxEVT_BUTTON, wxID_OK);
                } else if (problem.empty()) {
                    problem = MessageText(pDialog);
                    pDialog->EndModal(wxID_OK);
                }
                return;
            }
        });
        answer.Start(50);
        Command(pFrame, ID_FRAME_GOTO);
        answer.Stop();
        if (c.m_pszProblem != nullptr) {
            EXPECT_TRUE(problem.StartsWith(c.m_pszProblem)) << problem;
            EXPECT_NE(problem.Find("Frames are numbered 0 to 49 (0:00.000 to 0:01.960)."),
                      wxNOT_FOUND)
                << problem;
            EXPECT_EQ(shown, 2);
        } else {
            EXPECT_TRUE(problem.empty()) << problem;
            EXPECT_EQ(shown, 1);
        }
        EXPECT_TRUE(PumpUntil([&] { return AtRest(*pFrame) && PictureFrame(view) == c.m_nFrame; }))
            << "picture " << PictureFrame(view);
        EXPECT_EQ(view.m_slider.GetValue(), c.m_nFrame);
        EXPECT_EQ(view.StatusLine(),
                  wxString::Format("Analyzing... Frame: %d/50  #%d", c.m_nFrame + 1, c.m_nFrame));
    }
    pFrame->Destroy();
    PumpFor(100);
}

// A clip with B-frames: the first frame is an I key frame at 0:00.000, B-frames follow,
// and each frame's time is its own.
TEST_F(WindowFeatures, TheFramesTypeAndTimeStandBesideItsNumber) {
    SClipSpec spec = Mp4H264Clip(30);
    // B-frames always, not only where the encoder finds them worth it.
    spec.codecArgs = {"-c:v",     "libx264", "-preset",      "veryfast",
                      "-g",       "50",      "-x264-params", "bframes=2:b-adapt=0",
                      "-pix_fmt", "yuv420p"};
    CMainFrame* pFrame = OpenClipInWindow(CopyClip(MakeClip(spec), "gui-facts", "c.mp4"));
    ASSERT_NE(pFrame, nullptr);
    CQuorinView& view = pFrame->GetView();
    ASSERT_TRUE(PumpUntil([&] { return PictureFrame(view) == 0 && !view.m_strFacts.empty(); }));
    EXPECT_EQ(view.m_strFacts, "0:00.000  I K");
    std::string types;
    for (int frame = 1; frame <= 6; ++frame) {
        Command(pFrame, ID_FRAME_NEXT);
        ASSERT_TRUE(PumpUntil([&] { return AtRest(*pFrame) && PictureFrame(view) == frame; }));
        PumpFor(50);
        const wxString expected = wxString::Format("0:00.%03d  ", frame * 40);
        EXPECT_TRUE(view.m_strFacts.StartsWith(expected)) << view.m_strFacts;
        EXPECT_FALSE(view.m_strFacts.EndsWith(" K")) << "frame " << frame;
        types += view.m_strFacts.Mid(expected.length(), 1).utf8_string();
    }
    EXPECT_NE(types.find('B'), std::string::npos) << types;
    EXPECT_NE(types.find('P'), std::string::npos) << types;
    pFrame->Destroy();
    PumpFor(100);
}

// The test clip's top quarter is red (220, 40, 40) and losslessly stored: at 2:1 the
// pixel under the pointer is read back exactly, at its own coordinates.
TEST_F(WindowFeatures, ZoomAndThePixelUnderThePointer) {
    CMainFrame* pFrame = OpenClipInWindow(CopyClip(MakeClip(AviFfv1Clip(5)), "gui-zoom", "c.avi"));
    ASSERT_NE(pFrame, nullptr);
    CQuorinView& view = pFrame->GetView();
    SPicBox& box = view.m_picture;
    ASSERT_TRUE(PumpUntil([&] { return PictureFrame(view) == 0; }));
    // Room for the whole frame at 2:1.
    pFrame->SetClientSize(900, 700);
    pFrame->Raise();
    ASSERT_TRUE(PumpUntil([&] { return box.GetClientSize().y >= 500; }, 5000));
    ActivateWindow("c.avi - Molvane");
    Command(pFrame, ID_VIEW_ZOOM_2);
    EXPECT_EQ(box.Scale(), 2);
    const wxSize client = box.GetClientSize();
    const SPicRect drawn = box.DrawRect(client.x, client.y);
    EXPECT_EQ(drawn.right - drawn.left, 640);
    EXPECT_EQ(drawn.bottom - drawn.top, 480);

    // The frame pixel (150, 10): in the red band, two screen pixels wide.
    const wxPoint point = box.ClientToScreen(wxPoint(drawn.left + 2 * 150 + 1, drawn.top + 2 * 10));
    ASSERT_TRUE(Xdotool({"mousemove", std::to_string(point.x), std::to_string(point.y)}));
    EXPECT_TRUE(PumpUntil([&] { return view.m_strPixel == "x 150, y 10: R 220 G 40 B 40"; }, 5000))
        << view.m_strPixel;
    EXPECT_EQ(pFrame->GetStatusBar()->GetStatusText(kStatusPixelPane), view.m_strPixel);

    // Ctrl and the wheel: a level back to 1:1, then below it.
    ASSERT_TRUE(Xdotool({"keydown", "ctrl", "click", "5", "keyup", "ctrl"}));
    EXPECT_TRUE(PumpUntil([&] { return box.Scale() == 1; }, 5000));
    ASSERT_TRUE(Xdotool({"keydown", "ctrl", "click", "5", "keyup", "ctrl"}));
    EXPECT_TRUE(PumpUntil([&] { return box.Scale() > 0 && box.Scale() < 1; }, 5000));
    pFrame->Destroy();
    PumpFor(100);
}

// Left, Right, comma, period, Home and End step with the focus anywhere in the window,
// here on the picture.
TEST_F(WindowFeatures, SteppingKeysWorkAnywhereInTheWindow) {
    CMainFrame* pFrame = OpenClipInWindow(CopyClip(MakeClip(AviFfv1Clip(20)), "gui-keys", "c.avi"));
    ASSERT_NE(pFrame, nullptr);
    CQuorinView& view = pFrame->GetView();
    const CQuorinDoc& doc = pFrame->GetDocument();
    ASSERT_TRUE(PumpUntil([&] { return PictureFrame(view) == 0; }));
    ActivateWindow("c.avi - Molvane");
    // The window takes the keyboard with a click on the picture, which does nothing else.
    const wxPoint centre = view.m_picture.GetScreenRect().GetPosition() + wxPoint(20, 20);
    ASSERT_TRUE(
        Xdotool({"mousemove", std::to_string(centre.x), std::to_string(centre.y), "click", "1"}));
    PumpFor(300);
    struct SKey {
        const char* m_pszKey;
        int m_nFrame;
    };
    for (const SKey& key : {SKey{"Right", 1}, SKey{"period", 2}, SKey{"End", 19}, SKey{"Left", 18},
                            SKey{"comma", 17}, SKey{"Home", 0}}) {
        // The first key after a click sometimes never reaches the window, though the X
        // server names it active: it is sent again (at most three times) while the
        // document has seen no step at all.
        const int64_t before = doc.GetCurrentFrame();
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt > 0) {
                ActivateWindow("c.avi - Molvane");
                ASSERT_TRUE(Xdotool({"mousemove", std::to_string(centre.x),
                                     std::to_string(centre.y), "click", "1"}));
            }
            ASSERT_TRUE(Xdotool({"key", key.m_pszKey}));
            if (PumpUntil(
                    [&] { return doc.GetStepTarget() >= 0 || doc.GetCurrentFrame() != before; },
                    2000)) {
                break;
            }
        }
        EXPECT_TRUE(
            PumpUntil([&] { return AtRest(*pFrame) && PictureFrame(view) == key.m_nFrame; }, 10000))
            << key.m_pszKey << ": picture " << PictureFrame(view);
    }
    pFrame->Destroy();
    PumpFor(100);
}

// The Cancel button beside an export's percentage ends it as Stop does: the stills written
// are kept, and the message names them and their folder.
TEST_F(WindowFeatures, CancelBesideTheProgressEndsTheExport) {
    SClipSpec spec = Mp4H264Clip(300);
    spec.width = 640;
    spec.height = 360;
    const std::string clip = CopyClip(MakeClip(spec), "gui-cancel", "clip.mp4");
    CMainFrame* pFrame = OpenClipInWindow(clip);
    ASSERT_NE(pFrame, nullptr);
    CQuorinDoc& doc = pFrame->GetDocument();
    CQuorinView& view = pFrame->GetView();
    Command(pFrame, ID_CONVERT_SEQUENCE);
    ASSERT_TRUE(PumpUntil([&] { return doc.GetCurrentFrame() >= 10; }, 60000));
    // Paused, so that the run cannot end by itself before the click.
    Command(pFrame, ID_ANALYSIS_PAUSE);
    ASSERT_TRUE(PumpUntil([&] { return doc.GetState() == StatePaused; }));
    wxButton* pCancel = view.ExportProgress().CancelButton();
    ASSERT_NE(pCancel, nullptr);
    EXPECT_TRUE(pCancel->IsShown());
    // The pause is said, in a pane of its own that the button does not cover, and the
    // pointer over the picture (its pixel read-out) leaves it as it is.
    EXPECT_TRUE(PumpUntil([&] { return view.m_strProgress.EndsWith(" paused"); }, 5000))
        << view.m_strProgress;
    EXPECT_TRUE(view.m_strProgress.StartsWith("Exporting clip.mp4: ")) << view.m_strProgress;
    ActivateWindow("clip.mp4 - Molvane");
    const wxPoint onPicture = view.m_picture.GetScreenRect().GetPosition() + wxPoint(30, 30);
    ASSERT_TRUE(Xdotool({"mousemove", std::to_string(onPicture.x), std::to_string(onPicture.y),
                         "mousemove_relative", "1", "1"}));
    PumpUntil([&] { return !view.m_strPixel.empty(); }, 3000);
    wxStatusBar* pBar = pFrame->GetStatusBar();
    EXPECT_EQ(pBar->GetStatusText(kStatusProgressPane), view.m_strProgress);
    wxRect pane;
    ASSERT_TRUE(pBar->GetFieldRect(kStatusProgressPane, pane));
    EXPECT_GE(pCancel->GetRect().x, pane.x + pBar->GetTextExtent(view.m_strProgress).x);
    EXPECT_LE(pCancel->GetRect().GetRight(), pane.GetRight());
    PumpFor(300);
    KeepScreenshot("cancel");

    SMessageAnswer message;
    for (int attempt = 0; attempt < 3 && message.Text().empty(); ++attempt) {
        const wxRect button = pCancel->GetScreenRect();
        ASSERT_TRUE(Xdotool({"mousemove", std::to_string(button.x + button.width / 2),
                             std::to_string(button.y + button.height / 2), "click", "1"}));
        PumpUntil([&] { return !message.Text().empty(); }, 5000);
    }
    ASSERT_TRUE(message.Text().StartsWith("Process stopped. The ")) << message.Text();
    EXPECT_NE(message.Text().Find("stills written are kept.\nWritten to " +
                                  fs::path(clip).parent_path().string() + "/clip.mp4_0000.png to "),
              wxNOT_FOUND)
        << message.Text();
    // As after Stop: nothing more runs until a file is opened.
    EXPECT_TRUE(PumpUntil([&] { return doc.GetState() == StateStopped; }));
    EXPECT_FALSE(pCancel->IsShown());
    EXPECT_TRUE(view.m_strProgress.empty());
    // The stills written are whole, each holding its frame; none after them.
    long kept = 0;
    ASSERT_TRUE(message.Text().Mid(21).BeforeFirst(' ').ToLong(&kept)) << message.Text();
    EXPECT_GE(kept, 10);
    for (int n = 0; n < kept; ++n) {
        EXPECT_EQ(ReadPngIndex(StillName(clip, n)), n);
    }
    EXPECT_FALSE(fs::exists(StillName(clip, static_cast<int>(kept))));
    EXPECT_TRUE(message.Text().EndsWith(fs::path(StillName(clip, kept - 1)).filename().string()))
        << message.Text();
    pFrame->Destroy();
    PumpFor(100);
}

// A file with a timecode (MXF, MOV with a tmcd track, drop-frame at 29.97) shows each
// frame's timecode beside its time; a file without one shows none.
TEST_F(WindowFeatures, TheFilesTimecodeStandsBesideEachFrame) {
    struct STimecodeCase {
        const char* m_pszName;
        SClipSpec m_spec;
        int m_nFrame;
        const char* m_pszFacts;  // how m_strFacts starts
    };
    SClipSpec mxf = MxfMpeg2Clip(320, 240, 30);
    mxf.codecArgs.insert(mxf.codecArgs.end(), {"-timecode", "01:00:00:00"});
    SClipSpec mov;
    mov.ext = "mov";
    mov.frames = 40;
    mov.codecArgs = {"-c:v", "mpeg4", "-q:v", "2", "-g", "10", "-timecode", "01:00:00:00"};
    SClipSpec dropFrame = mov;
    dropFrame.rate = "30000/1001";
    dropFrame.codecArgs.back() = "00:00:59;28";
    const STimecodeCase cases[] = {
        {"c.mxf", mxf, 3, "TC 01:00:00:03  0:00.120  "},
        {"c.mov", mov, 27, "TC 01:00:01:02  0:01.080  "},
        // Frames 00 and 01 of minute 1 are dropped from the count.
        {"df.mov", dropFrame, 2, "TC 00:01:00;02  0:00.067  "},
        {"c.avi", AviFfv1Clip(10), 3, "0:00.120  "},
    };
    for (const STimecodeCase& c : cases) {
        SCOPED_TRACE(c.m_pszName);
        CMainFrame* pFrame = OpenClipInWindow(CopyClip(MakeClip(c.m_spec), "gui-tc", c.m_pszName));
        ASSERT_NE(pFrame, nullptr);
        CQuorinView& view = pFrame->GetView();
        ASSERT_TRUE(PumpUntil([&] { return PictureFrame(view) == 0 && !view.m_strFacts.empty(); }));
        view.GoToFrame(c.m_nFrame);
        EXPECT_TRUE(
            PumpUntil([&] { return AtRest(*pFrame) && PictureFrame(view) == c.m_nFrame; }, 20000));
        PumpFor(100);
        EXPECT_TRUE(view.m_strFacts.StartsWith(c.m_pszFacts)) << view.m_strFacts;
        if (c.m_nFrame == 27) {
            KeepScreenshot("timecode");
        }
        pFrame->Destroy();
        PumpFor(100);
    }
}

// At 2:1 a frame larger than the box is dragged with the mouse, and moved with Ctrl and an
// arrow: the frame pixel under one point of the box moves by the distance, in frame pixels.
TEST_F(WindowFeatures, AZoomedFrameIsPannedByDragAndKeys) {
    CMainFrame* pFrame = OpenClipInWindow(CopyClip(MakeClip(AviFfv1Clip(5)), "gui-pan", "c.avi"));
    ASSERT_NE(pFrame, nullptr);
    CQuorinView& view = pFrame->GetView();
    SPicBox& box = view.m_picture;
    ASSERT_TRUE(PumpUntil([&] { return PictureFrame(view) == 0; }));
    pFrame->SetClientSize(420, 340);
    ASSERT_TRUE(PumpUntil([&] { return box.GetClientSize().x <= 430; }, 5000));
    ActivateWindow("c.avi - Molvane");
    Command(pFrame, ID_VIEW_ZOOM_2);
    // The scroll bars take their room: the box's size once it has stood for half a second.
    wxSize settled = box.GetClientSize();
    auto since = std::chrono::steady_clock::now();
    PumpUntil([&] {
        if (box.GetClientSize() != settled) {
            settled = box.GetClientSize();
            since = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - since > std::chrono::milliseconds(500);
    });
    // The frame does not fit: scroll bars and the overview show where the view is.
    for (const int orient : {wxHORIZONTAL, wxVERTICAL}) {
        EXPECT_GT(box.GetScrollRange(orient), box.GetScrollThumb(orient)) << orient;
    }
    const wxSize client = box.GetClientSize();
    EXPECT_NE(box.OverviewRect(client.x, client.y), SPicRect{});
    const wxPoint centre(client.x / 2, client.y / 2);
    int x0 = 0, y0 = 0;
    uint8_t rgb[3];
    ASSERT_TRUE(box.PixelAt(centre, x0, y0, rgb));

    // Drag by 100 pixels left and 40 up, in steps as a hand moves, the window serving each.
    const wxPoint start = box.ClientToScreen(centre);
    auto at = [&](int step) {
        return std::vector<std::string>{"mousemove", std::to_string(start.x - 10 * step),
                                        std::to_string(start.y - 4 * step)};
    };
    std::vector<std::string> press = at(0);
    press.insert(press.end(), {"mousedown", "1"});
    // Input that never reached the window (the frame has not moved at all) is sent again,
    // at most three times.
    for (int attempt = 0; attempt < 3 && box.Pan() == wxPoint(0, 0); ++attempt) {
        ActivateWindow("c.avi - Molvane");
        ASSERT_TRUE(Xdotool(press));
        PumpFor(100);
        for (int step = 1; step <= 10; ++step) {
            ASSERT_TRUE(Xdotool(at(step)));
            PumpFor(30);
        }
        ASSERT_TRUE(Xdotool({"mouseup", "1"}));
        PumpUntil([&] { return box.Pan() != wxPoint(0, 0); }, 2000);
    }
    EXPECT_TRUE(PumpUntil([&] { return box.Pan() == wxPoint(-100, -40); }, 5000))
        << box.Pan().x << ", " << box.Pan().y;
    int x1 = 0, y1 = 0;
    ASSERT_TRUE(box.PixelAt(centre, x1, y1, rgb));
    EXPECT_EQ(x1, x0 + 50);
    EXPECT_EQ(y1, y0 + 20);
    KeepScreenshot("pan");

    // Shift+Left looks further left: the frame moves right by an eighth of the box.
    for (int attempt = 0; attempt < 3 && box.Pan().x == -100; ++attempt) {
        ASSERT_TRUE(Xdotool({"key", "shift+Left"}));
        PumpUntil([&] { return box.Pan().x != -100; }, 2000);
    }
    EXPECT_TRUE(PumpUntil([&] { return box.Pan().x == -100 + client.x / 8; }, 5000)) << box.Pan().x;
    EXPECT_EQ(PictureFrame(view), 0);  // the key did not step
    // Never past the frame's edge: far up ends with the frame's top row at the box's top.
    for (int i = 0; i < 12; ++i) {
        box.PanBy(0, 100);
    }
    EXPECT_EQ(box.DrawRect(client.x, client.y).top, 0);
    // The horizontal bar names the part in view; a new zoom centres the frame again.
    EXPECT_EQ(box.GetScrollPos(wxHORIZONTAL), -box.DrawRect(client.x, client.y).left);
    Command(pFrame, ID_VIEW_ZOOM_1);
    EXPECT_EQ(box.Pan(), wxPoint());
    pFrame->Destroy();
    PumpFor(100);
}

// File > Settings picks JPEG for the stills, kept in the settings: a snapshot and a sequence
// are written as .jpg files holding their frames, and the messages name them and the folder.
TEST_F(WindowFeatures, TheSettingsFormatWritesJpegStills) {
    const std::string clip = CopyClip(MakeClip(AviFfv1Clip(6)), "gui-jpeg", "c.avi");
    const std::string folder = fs::path(clip).parent_path().string();
    CMainFrame* pFrame = OpenClipInWindow(clip);
    ASSERT_NE(pFrame, nullptr);
    CQuorinDoc& doc = pFrame->GetDocument();
    SDialogAnswer<CExportSettingsDlg> answer([](CExportSettingsDlg& dialog) {
        dialog.SelectFormat(EStillFormat::Jpeg);
        Press(&dialog, wxEVT_BUTTON, wxID_OK);
    });
    Command(pFrame, ID_FILE_SETTINGS);
    ASSERT_TRUE(answer.Answered());
    EXPECT_EQ(pFrame->StillFormat().m_eFormat, EStillFormat::Jpeg);
    EXPECT_EQ(wxConfigBase::Get()->Read("/Settings/StillFormat"), "jpg");

    // The snapshot takes the frame shown, 0.
    Command(pFrame, ID_CONVERT_FRAME);
    EXPECT_EQ(AnswerMessageWindow(),
              "Processed frame 0 -> c.avi_0000.jpg\nWritten to " + folder + "/c.avi_0000.jpg");
    ASSERT_TRUE(PumpUntil([&] { return doc.GetMode() == ModeNone && AtRest(*pFrame); }));
    Command(pFrame, ID_CONVERT_SEQUENCE);
    EXPECT_EQ(AnswerMessageWindow(), "Process finished. 6 frames total.\nWritten to " + folder +
                                         "/c.avi_0000.jpg to c.avi_0005.jpg");
    ASSERT_TRUE(PumpUntil([&] { return doc.GetMode() == ModeNone; }));
    for (int n = 0; n < 6; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/c.avi_%04d.jpg", n);
        const auto decoded = DecodeAllFrames(folder + name, 320, 240);
        ASSERT_EQ(decoded.size(), 1u) << name;
        EXPECT_EQ(decoded[0].FrameIndex(), n) << name;
    }
    EXPECT_FALSE(fs::exists(StillName(clip, 0)));  // no PNG
    // Back to the default for the tests after this one.
    pFrame->SetStillFormat(SStillFormat());
    wxConfigBase::Get()->DeleteEntry("/Settings/StillFormat");
    pFrame->Destroy();
    PumpFor(100);
}

// View > Autorotate unchecked shows a phone clip as stored: 240 x 320 turned is shown
// 320 x 240 after it, and upright again when checked. Turned, its frames keep their facts.
TEST_F(WindowFeatures, AutorotateOffShowsTheStoredOrientation) {
    const std::string stored = MakeClip(Mp4H264Clip(10));
    const std::string video = MakeTempDir("gui-rotate") + "/phone.mp4";
    ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-i", stored, "-c", "copy", "-metadata:s:v:0",
                          "rotate=90", video}),
              0);
    CMainFrame* pFrame = OpenClipInWindow(video);
    ASSERT_NE(pFrame, nullptr);
    CQuorinView& view = pFrame->GetView();
    auto shown = [&] {
        return wxSize(view.m_picture.Format().m_nWidth, view.m_picture.Format().m_nHeight);
    };
    EXPECT_EQ(shown(), wxSize(240, 320));
    // A turned frame keeps its picture type and key mark.
    EXPECT_TRUE(PumpUntil([&] { return view.m_strFacts.EndsWith("I K"); })) << view.m_strFacts;
    Command(pFrame, ID_FRAME_NEXT);
    ASSERT_TRUE(
        PumpUntil([&] { return AtRest(*pFrame) && pFrame->GetDocument().GetCurrentFrame() == 1; }));
    Command(pFrame, ID_VIEW_AUTOROTATE);
    EXPECT_TRUE(PumpUntil([&] { return AtRest(*pFrame) && shown() == wxSize(320, 240); }));
    // Read again at the frame it was on.
    EXPECT_TRUE(PumpUntil([&] { return PictureFrame(view) == 1; })) << PictureFrame(view);
    Command(pFrame, ID_VIEW_AUTOROTATE);
    EXPECT_TRUE(PumpUntil([&] { return AtRest(*pFrame) && shown() == wxSize(240, 320); }));
    pFrame->Destroy();
    PumpFor(100);
}
