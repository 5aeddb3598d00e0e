// Opening files never freezes the window: a file that blocks when opened (a FIFO without a
// writer, as a stalled network share or a sleeping disk would) leaves the window painted
// and answering, a file that cannot be opened leaves nothing of itself or of the file
// before, and stopping a compressed AVI export returns at once.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "app/CMainFrame.h"
#include "engine/document/CQuorinDoc.h"
#include "engine/run/SRunRecord.h"
#include "tests/common/TestClips.h"
#include "tests/common/TestPictures.h"
#include "tests/gui/support/GuiTestSupport.h"
#include "ui/CCompressionDlg.h"
#include "ui/CQuorinView.h"
#include "ui/ResourceIds.h"
#include "ui/SMessageWindow.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Whether the toolbar offers the command now, as the window shows it.
bool ToolEnabled(CMainFrame* pFrame, int32_t id) {
    pFrame->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    return pFrame->GetToolBar()->GetToolEnabled(id);
}

// A FIFO named like a video: opening it for reading blocks until a writer comes.
std::string StalledFile(const std::string& tag) {
    const std::string path = MakeTempDir(tag) + "/stalled.mp4";
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
    return path;
}

// Waits up to timeoutMs for the child to end; true when it has.
bool Ended(pid_t pid, int timeoutMs) {
    return WaitFor([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, timeoutMs);
}

class Open : public testing::Test {
protected:
    void SetUp() override {
        if (!StartWindowManager(m_manager, MakeTempDir("gui-open-wm"))) {
            GTEST_SKIP() << "no window manager (scripts/deps.sh installs openbox)";
        }
    }
    SProgram m_manager;
};

}  // namespace

// The program given a file that blocks: its window paints at once and Ctrl+Q ends it,
// with the open still stuck in the kernel.
TEST_F(Open, AFileThatBlocksLeavesTheWindowPaintedAndQuitEndsIt) {
    const std::string fifo = StalledFile("gui-open-stalled");
    const std::string dir = fs::path(fifo).parent_path().string();
    const std::string log = dir + "/trace.txt";
    SProgram program;
    program.pid = StartMolvane(MOLVANE_BINARY, log, dir, fifo.c_str());
    ASSERT_GE(program.pid, 0);
    const auto start = Clock::now();
    int px = 0, py = 0, pw = 0, ph = 0;
    ASSERT_TRUE(WaitForPictureBox(log, px, py, pw, ph)) << ReadAll(log);
    // Painted: an unpainted window shows the black of the screen behind it.
    SScreen screen;
    ASSERT_TRUE(WaitFor(
        [&] {
            if (!Screenshot(dir, screen)) {
                return false;
            }
            const uint8_t* centre = screen.At(px + pw / 2, py + ph / 2);
            return centre[0] + centre[1] + centre[2] > 3 * 100;
        },
        5000))
        << "no painted window within 5 s";
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    ActivateWindow("stalled.mp4 - Molvane");
    ASSERT_EQ(RunProgram({"xdotool", "key", "ctrl+q"}), 0);
    EXPECT_TRUE(Ended(program.pid, 3000)) << "still running 3 s after Ctrl+Q";
    program.pid = -1;
}

// While a file blocks, another file opens and shows; the blocked one is forgotten.
TEST_F(Open, WhileAFileBlocksAnotherOpensAndShows) {
    const std::string fifo = StalledFile("gui-open-other");
    const std::string clip = CopyClip(MakeClip(AviFfv1Clip(20)), "gui-open-good", "good.avi");
    auto* pFrame = new CMainFrame;
    pFrame->Show();
    CQuorinDoc& doc = pFrame->GetDocument();
    ASSERT_TRUE(pFrame->OpenDocumentFile(fifo));
    PumpFor(300);
    EXPECT_TRUE(doc.IsOpening());
    EXPECT_EQ(pFrame->GetView().m_strStatus, wxString::FromUTF8("Opening stalled.mp4\u2026"));
    ASSERT_TRUE(pFrame->OpenDocumentFile(clip));
    ASSERT_TRUE(PumpUntil([&] { return doc.GetState() == StatePaused; }));
    EXPECT_TRUE(PumpUntil([&] { return PictureFrame(pFrame->GetView()) == 0; }));
    EXPECT_EQ(pFrame->GetTitle(), "good.avi - Molvane");
    Command(pFrame, ID_FRAME_NEXT);
    EXPECT_TRUE(PumpUntil([&] { return PictureFrame(pFrame->GetView()) == 1; }));
    pFrame->Destroy();
    PumpFor(100);
}

// A file that cannot be opened leaves nothing of itself or of the file before: no title,
// no count, no mode, no button pressed or offered. The next file converts as if it were
// the first.
TEST_F(Open, AFailedOpenLeavesNothingBehind) {
    const std::string dir = MakeTempDir("gui-open-failed");
    const std::string text = dir + "/notes.mp4";
    std::ofstream(text) << "Not a video, only named like one.\n";
    const std::string clip = CopyClip(MakeClip(AviFfv1Clip(50)), "gui-open-failed", "good.mp4");
    auto* pFrame = new CMainFrame;
    pFrame->Show();
    CQuorinDoc& doc = pFrame->GetDocument();
    {
        SMessageAnswer message;
        ASSERT_TRUE(pFrame->OpenDocumentFile(text));
        ASSERT_TRUE(PumpUntil([&] { return !message.Text().empty(); }));
        EXPECT_TRUE(message.Text().StartsWith("Unsupported media type!")) << message.Text();
    }
    EXPECT_EQ(doc.GetState(), StateNoFile);
    EXPECT_EQ(pFrame->GetTitle(), "Untitled - Molvane");
    EXPECT_EQ(doc.GetFrameCount(), 0);
    // The sequence button ("2") is not offered: a click on it does nothing.
    EXPECT_FALSE(ToolEnabled(pFrame, ID_CONVERT_SEQUENCE));
    EXPECT_FALSE(ToolEnabled(pFrame, ID_ANALYSIS_START));

    ASSERT_TRUE(pFrame->OpenDocumentFile(clip));
    ASSERT_TRUE(PumpUntil([&] { return doc.GetState() == StatePaused; }));
    EXPECT_EQ(pFrame->GetTitle(), "good.mp4 - Molvane");
    EXPECT_EQ(doc.GetFrameCount(), 50);
    ASSERT_TRUE(ToolEnabled(pFrame, ID_CONVERT_SEQUENCE));
    EXPECT_FALSE(pFrame->GetToolBar()->GetToolState(ID_CONVERT_SEQUENCE));
    Command(pFrame, ID_CONVERT_SEQUENCE);
    ASSERT_TRUE(PumpUntil([] { return OpenWindow<SMessageWindow>() != nullptr; }, 60000));
    EXPECT_TRUE(MessageText(OpenWindow<SMessageWindow>()).StartsWith("Process finished. 50 frames"))
        << MessageText(OpenWindow<SMessageWindow>());
    Press(OpenWindow<SMessageWindow>(), wxEVT_BUTTON, wxID_OK);
    ASSERT_TRUE(
        PumpUntil([&] { return doc.GetMode() == ModeNone && doc.GetState() == StatePaused; }));
    int wrong = 0;
    for (int n = 0; n < 50; ++n) {
        wrong += ReadPngIndex(StillName(clip, n)) != n;
    }
    EXPECT_EQ(wrong, 0) << "stills missing or holding another frame";
    EXPECT_FALSE(fs::exists(StillName(clip, 50)));
    EXPECT_FALSE(fs::exists(StillName(text, 0)));
    pFrame->Destroy();
    PumpFor(100);
}

// Stop in the middle of an x264 AVI export returns to the window at once: the encoder's
// delayed frames are not compressed for a file that is thrown away, and nothing of it is
// finished on the window's thread.
TEST_F(Open, StopDuringAnX264ExportReturnsAtOnce) {
    SClipSpec spec = Mp4H264Clip(300);
    spec.width = 1280;
    spec.height = 720;
    const std::string clip = CopyClip(MakeClip(spec), "gui-open-stop", "clip.mp4");
    CMainFrame* pFrame = OpenClipInWindow(clip);
    ASSERT_NE(pFrame, nullptr);
    CQuorinDoc& doc = pFrame->GetDocument();
    SDialogAnswer<CCompressionDlg> answer([](CCompressionDlg& dialog) {
        dialog.SelectCodec("libx264");
        Press(&dialog, wxEVT_BUTTON, wxID_OK);
    });
    Command(pFrame, ID_CONVERT_AVI);
    ASSERT_TRUE(PumpUntil([&] { return answer.Answered(); }, 60000));
    ASSERT_TRUE(PumpUntil([&] { return doc.GetCurrentFrame() >= 20; }, 60000));
    SMessageAnswer message;
    const auto before = Clock::now();
    Command(pFrame, ID_ANALYSIS_STOP);
    const auto stopped = Clock::now() - before;
    EXPECT_EQ(doc.GetState(), StateStopped);
    // A liveness bound: the command does not wait for the encoder or the file.
    EXPECT_LT(stopped, std::chrono::seconds(1))
        << std::chrono::duration<double>(stopped).count() << " s";
    ASSERT_TRUE(PumpUntil([&] { return !message.Text().empty(); }, 60000));
    EXPECT_EQ(message.Text(), "Process stopped. " + clip + ".avi was not written.");
    EXPECT_FALSE(fs::exists(clip + ".avi"));
    pFrame->Destroy();
    PumpFor(100);
}
