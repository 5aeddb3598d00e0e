// A large file whose frame index must be read packet by packet (a 1080p MJPEG MKV): the
// window shows frame 0 and "Indexing… NN %" while the scan reads, steps inside the part
// indexed, and the slider's range and the frame count become exact when the scan ends.
#include <filesystem>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "app/CMainFrame.h"
#include "engine/document/CQuorinDoc.h"
#include "tests/common/ScopedEnv.h"
#include "tests/common/TestClips.h"
#include "tests/engine/support/ScanGate.h"
#include "tests/gui/support/GuiTestSupport.h"
#include "ui/CQuorinView.h"
#include "ui/ResourceIds.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 400;

// Noisy pictures, so that each frame takes some 400 KB: about 160 MB in all. Made once in
// the test's build folder and kept there.
std::string LargeClip() {
    const fs::path path = fs::current_path() / "gui-indexing-1080p-mjpeg.mkv";
    if (fs::exists(path) && fs::file_size(path) > 0) {
        return path.string();
    }
    const fs::path partial = fs::current_path() / "gui-indexing-partial.mkv";
    const int status =
        RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    NumberedSource(1920, 1080, "25", kFrames / 25.0) + ",noise=alls=24:allf=t",
                    "-frames:v", std::to_string(kFrames), "-c:v", "mjpeg", "-q:v", "3", "-pix_fmt",
                    "yuvj420p", partial.string()});
    if (status != 0) {
        return "";
    }
    fs::rename(partial, path);
    return path.string();
}

bool Indexing(const CQuorinView& view) {
    return view.StatusLine().Contains(wxString::FromUTF8("Indexing\u2026 "));
}

}  // namespace

TEST(Indexing, TheWindowShowsFrameZeroAtOnceAndStepsWhileTheIndexIsRead) {
    const std::string clip = LargeClip();
    ASSERT_FALSE(clip.empty()) << "ffmpeg could not make the clip";
    const SScopedEnv noKeeping("MOLVANE_NO_INDEX_CACHE", "1");  // scanned at every opening
    // Held a little way in, so that the window is seen while the scan goes on.
    SScanGate gate(60);
    CMainFrame* pFrame = OpenClipInWindow(clip, true);
    ASSERT_NE(pFrame, nullptr);
    CQuorinView& view = pFrame->GetView();
    CQuorinDoc& doc = pFrame->GetDocument();
    ASSERT_TRUE(gate.WaitUntilHeld());
    EXPECT_TRUE(doc.IsIndexing());
    ASSERT_TRUE(PumpUntil([&] { return PictureFrame(view) == 0 && Indexing(view); }))
        << "status \"" << view.StatusLine() << "\", picture " << PictureFrame(view);
    const int64_t known = doc.GetFrameCount();
    EXPECT_GT(known, 3);
    EXPECT_LT(known, kFrames);
    EXPECT_EQ(view.m_slider.GetMax(), known);

    // Stepping inside the part indexed.
    const std::pair<int, int> steps[] = {
        {ID_FRAME_NEXT, 1}, {ID_FRAME_NEXT, 2}, {ID_FRAME_PREV, 1}};
    for (const auto& [command, expected] : steps) {
        Press(pFrame, wxEVT_MENU, command);
        EXPECT_TRUE(PumpUntil([&, expected = expected] { return PictureFrame(view) == expected; }))
            << "picture " << PictureFrame(view) << " instead of " << expected;
    }
    EXPECT_TRUE(Indexing(view));

    gate.Release();
    EXPECT_TRUE(PumpUntil(
        [&] { return doc.GetFrameCount() == kFrames && !doc.IsIndexing() && !Indexing(view); },
        60000))
        << "status \"" << view.StatusLine() << "\", " << doc.GetFrameCount() << " frames";
    EXPECT_EQ(view.m_slider.GetMax(), kFrames);
    EXPECT_EQ(view.StatusLine(), wxString::Format("Analyzing... Frame: 2/%d  #1", kFrames));
    view.GoToFrame(kFrames - 1);
    EXPECT_TRUE(PumpUntil([&] { return PictureFrame(view) == kFrames - 1; }));
    pFrame->Destroy();
    PumpFor(100);
}
