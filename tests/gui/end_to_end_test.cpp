// The program itself in a real window: opened on a clip from the command line, the
// sequence button clicked, the final message answered, the stills checked, and the
// analysis found resting on the first frame.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/gui/support/GuiTestSupport.h"
#include "tests/common/ReferringFiles.h"
#include "tests/common/TestClips.h"
#include "tests/common/TestPictures.h"

namespace {
// The frame index shown in the picture box, read from the screen (-1: none).
int ShownFrame(const SScreen& screen, int x, int y, int w, int h, int clipW, int clipH) {
    // The clip fits the box, so it is drawn unscaled and centred.
    const int left = x + (w - clipW) / 2, top = y + (h - clipH) / 2;
    if (left < 0 || top < 0 || left + clipW > screen.width || top + clipH > screen.height) {
        return -1;
    }
    return DecodeFrameIndex(screen.At(left, top), clipW, clipH, screen.width * 3, false);
}

}  // namespace

TEST(EndToEnd, SequenceFromTheToolbarWritesEveryFrameAndRestsOnTheFirst) {
    const int kFrames = 30, kWidth = 320, kHeight = 240;
    const std::string clip = CopyClip(MakeClip(AviFfv1Clip(kFrames)), "gui-e2e", "clip.avi");
    const std::string dir = clip.substr(0, clip.rfind('/'));
    const std::string log = dir + "/trace.txt";

    SProgram program;
    program.pid = StartMolvane(MOLVANE_BINARY, log, dir, clip.c_str());
    ASSERT_GE(program.pid, 0);

    // Where the picture box is, then its first frame on the screen.
    int px = 0, py = 0, pw = 0, ph = 0;
    ASSERT_TRUE(WaitForPictureBox(log, px, py, pw, ph)) << ReadAll(log);
    ASSERT_GE(pw, kWidth);
    ASSERT_GE(ph, kHeight);
    SScreen screen;
    ASSERT_TRUE(WaitFor(
        [&] {
            return Screenshot(dir, screen) &&
                   ShownFrame(screen, px, py, pw, ph, kWidth, kHeight) == 0;
        },
        30000));
    const uint8_t* centre = screen.At(px + pw / 2, py + ph / 2);
    EXPECT_FALSE(centre[0] == 128 && centre[1] == 128 && centre[2] == 128);

    // The sequence button: the red "2", right of the red octagon on the toolbar above.
    int left = -1, right = -1, top = -1, bottom = -1, lastRedColumn = -10;
    for (int x = 0; x < screen.width; ++x) {
        bool bRed = false;
        for (int y = std::max(py - 60, 0); y < py; ++y) {
            const uint8_t* p = screen.At(x, y);
            if (p[0] == 0xE0 && p[1] == 0 && p[2] == 0) {
                bRed = true;
                if (x > lastRedColumn + 1) {  // a new red shape begins
                    left = x, top = y, bottom = y;
                }
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
        }
        if (bRed) {
            lastRedColumn = right = x;
        }
    }
    ASSERT_GT(left, 0) << "no sequence button found";
    const std::string x = std::to_string((left + right) / 2),
                      y = std::to_string((top + bottom) / 2);
    ASSERT_EQ(RunProgram({"xdotool", "mousemove", x, y, "click", "1"}), 0);

    // The final message, answered from the keyboard.
    const std::string finished =
        "message Process finished. " + std::to_string(kFrames) + " frames total.";
    ASSERT_TRUE(WaitFor([&] { return ReadAll(log).find(finished) != std::string::npos; }, 60000))
        << ReadAll(log);
    std::string windows;
    ASSERT_TRUE(WaitFor(
        [&] {
            return RunProgram({"xdotool", "search", "--onlyvisible", "--name", "^Molvane$"},
                              &windows) == 0 &&
                   !windows.empty();
        },
        10000));
    const std::string window = windows.substr(0, windows.find('\n'));
    RunProgram({"xdotool", "windowfocus", "--sync", window});
    ASSERT_EQ(RunProgram({"xdotool", "key", "Return"}), 0);

    // Mode off, a new run, paused on frame 0, which the picture shows.
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::string text = ReadAll(log);
            return text.rfind("state 3 mode 0 frame 0") > text.find(finished) &&
                   text.rfind("state 3 mode 0 frame 0") != std::string::npos;
        },
        30000))
        << ReadAll(log);
    ASSERT_TRUE(WaitFor(
        [&] {
            return Screenshot(dir, screen) &&
                   ShownFrame(screen, px, py, pw, ph, kWidth, kHeight) == 0;
        },
        10000));

    for (int i = 0; i < kFrames; ++i) {
        const std::string name = StillName(clip, i);
        SRgbPicture still;
        ASSERT_TRUE(ReadPngRgb(name, still)) << name;
        ASSERT_EQ(still.m_nWidth, kWidth);
        EXPECT_EQ(still.FrameIndex(), i) << name;
    }
}

TEST(EndToEnd, AnswersHelpAndVersionWithoutADisplay) {
    std::string out;
    ASSERT_EQ(RunProgram({"env", "-u", "DISPLAY", MOLVANE_BINARY, "--version"}, &out), 0);
    EXPECT_EQ(out, std::string("molvane ") + MOLVANE_VERSION + "\n");
    out.clear();
    ASSERT_EQ(RunProgram({"env", "-u", "DISPLAY", MOLVANE_BINARY, "--help"}, &out), 0);
    EXPECT_EQ(out.rfind("Usage: molvane [VIDEO]\n", 0), 0u) << out;
}

// The toolkit complains on standard error when a widget is given an impossible size. A
// start (empty and with a clip) under a window manager, as on a desktop, and the window
// dragged narrow must give it no cause; the window stays as wide as the toolbar.
TEST(EndToEnd, StartsAndNarrowsUnderAWindowManagerWithoutToolkitWarnings) {
    if (RunProgram({"sh", "-c", "command -v openbox >/dev/null"}) != 0) {
        GTEST_SKIP() << "openbox is not installed (scripts/deps.sh installs it)";
    }
    const std::string clip = CopyClip(MakeClip(OddSizeClip(426, 240, 5)), "gui-start", "clip.avi");
    const std::string dir = clip.substr(0, clip.rfind('/'));
    SProgram manager;
    ASSERT_TRUE(StartWindowManager(manager, dir));

    for (const bool bWithClip : {false, true}) {
        const std::string log = dir + (bWithClip ? "/trace-clip.txt" : "/trace-empty.txt");
        const std::string errors = log + ".stderr";
        SProgram program;
        program.pid =
            StartMolvane(MOLVANE_BINARY, log, dir, bWithClip ? clip.c_str() : nullptr, errors);
        ASSERT_GE(program.pid, 0);
        const std::string title = bWithClip ? "^clip.avi - Molvane$" : "^Untitled - Molvane$";
        std::string windows;
        ASSERT_TRUE(WaitFor(
            [&] {
                windows.clear();
                return RunProgram({"xdotool", "search", "--onlyvisible", "--name", title},
                                  &windows) == 0 &&
                       !windows.empty();
            },
            30000));
        const std::string window = windows.substr(0, windows.find('\n'));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        for (const char* width : {"300", "120", "600"}) {
            RunProgram({"xdotool", "windowsize", "--sync", window, width, "200"});
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        RunProgram({"xdotool", "windowsize", "--sync", window, "120", "200"});
        std::string geometry;
        RunProgram({"xdotool", "getwindowgeometry", window}, &geometry);
        int width = 0, height = 0;
        const size_t at = geometry.find("Geometry: ");
        ASSERT_NE(at, std::string::npos) << geometry;
        ASSERT_EQ(std::sscanf(geometry.c_str() + at, "Geometry: %dx%d", &width, &height), 2);
        EXPECT_GE(width, 300) << "narrower than the toolbar";

        kill(program.pid, SIGTERM);
        waitpid(program.pid, nullptr, 0);
        program.pid = -1;
        const std::string text = ReadAll(errors);
        EXPECT_EQ(text.find("CRITICAL"), std::string::npos) << text;
        EXPECT_EQ(text.find("Gtk-WARNING"), std::string::npos) << text;
    }
}

// A playlist named like a video, opened from the command line on a desktop: the message
// says what it is, and the video it names is never opened.
TEST(EndToEnd, APlaylistNamedLikeAVideoIsRefusedAndWhatItNamesStaysUnread) {
    std::vector<SReferringCase> cases;
    const std::string dir = MakeReferringFolder(&cases);
    SProgram manager;
    ASSERT_TRUE(StartWindowManager(manager, dir));
    SOpenWatch watch(ReferredFiles(dir));
    ASSERT_TRUE(watch.Ok());
    const std::string playlist = dir + "/innocent.mp4";
    const std::string log = dir + "/trace.txt";
    SProgram program;
    program.pid = StartMolvane(MOLVANE_BINARY, log, dir, playlist.c_str());
    ASSERT_GE(program.pid, 0);
    ASSERT_TRUE(WaitFor(
        [&] { return ReadAll(log).find(playlist + kRefersText) != std::string::npos; }, 30000))
        << ReadAll(log);
    EXPECT_EQ(watch.Opened(), std::vector<std::string>{});
}
