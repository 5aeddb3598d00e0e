// The document's build on real files, its failures, the MXF test, the update rules and
// the completion command.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/engine/support/SDocTestAccess.h"
#include "tests/engine/support/SRecordingHost.h"
#include "tests/common/TestClips.h"

namespace fs = std::filesystem;

namespace {

struct SBuildCase {
    const char* m_pszName;
    SClipSpec m_spec;
    // Tells which sign the frame rate must have: positive when positions are counted in frames,
    // negative when they are times.
    bool m_bFrameUnits;
};

class BuildValues : public testing::TestWithParam<SBuildCase> {};

TEST_P(BuildValues, TakesFormatAndTimingAndShowsTheFirstFrame) {
    const SBuildCase& test = GetParam();
    SDocHarness harness;
    ASSERT_TRUE(harness.Open(MakeClip(test.m_spec)));
    ASSERT_TRUE(harness.WaitState(StatePaused));
    CQuorinDoc& doc = *harness.doc;

    EXPECT_TRUE(harness.Read([](CQuorinDoc& d) { return d.HasSource(); }));
    EXPECT_EQ(doc.GetFrameCount(), test.m_spec.frames);
    EXPECT_EQ(doc.GetFrameRate() > 0, test.m_bFrameUnits);
    // The sign was checked on the line before, so only the size is compared here: 25.0 and -25.0
    // both mean 25 frames a second.
    EXPECT_NEAR(std::abs(doc.GetFrameRate()), 25.0, 1e-6);
    const SPictureFormat format = doc.GetPictureFormat();
    EXPECT_EQ(format, PackedBgr24(test.m_spec.width, test.m_spec.height));
    EXPECT_EQ(doc.IsMxf(), test.m_spec.ext == "mxf");

    // The view was prepared and the first frame shown.
    ASSERT_TRUE(harness.host.WaitFor([&] {
        // A paused document does not yet prove that a picture reached the view, so the events are
        // searched until one with pixels is there.
        for (const auto& event : harness.host.Events()) {
            if (event.m_nType == SHostEvent::FramePixels) {
                return true;
            }
        }
        return false;
    }));
    bool bRange = false, bTimer = false;
    // -2 marks that no picture has been seen. The loop fills it once only, so later pictures
    // cannot hide a wrong first one.
    int firstPicture = -2;
    for (const auto& event : harness.host.Events()) {
        bRange |= event.m_nType == SHostEvent::SliderRange && event.m_llValue == test.m_spec.frames;
        bTimer |= event.m_nType == SHostEvent::DisplayTimer && event.m_llValue == 33;
        if (event.m_nType == SHostEvent::FramePixels && firstPicture == -2) {
            firstPicture = event.m_nPictureIndex;
        }
    }
    EXPECT_TRUE(bRange);
    EXPECT_TRUE(bTimer);
    EXPECT_EQ(firstPicture, 0);
}

INSTANTIATE_TEST_SUITE_P(Containers, BuildValues,
                         testing::Values(SBuildCase{"avi", AviFfv1Clip(20), true},
                                         SBuildCase{"mp4", Mp4H264Clip(30), true},
                                         SBuildCase{"mkv", MkvH264Clip(20), true},
                                         SBuildCase{"mxf", MxfMpeg2Clip(320, 240, 10), true}),
                         [](const testing::TestParamInfo<SBuildCase>& info) {
                             return info.param.m_pszName;
                         });

TEST(BuildGraph, GoesThroughPausePendingToPaused) {
    SDocHarness harness;
    const std::string clip = MakeClip(AviFfv1Clip(20));
    ASSERT_TRUE(harness.Open(clip));
    ASSERT_TRUE(harness.WaitState(StatePaused));
    int32_t stateAfterBuild = -1;
    harness.host.RunOnUi([&] {
        harness.doc->BuildGraph();
        // Read in the same turn of the UI thread as the build. Read later, the state might already
        // have gone on to paused.
        stateAfterBuild = harness.State();
    });
    EXPECT_EQ(stateAfterBuild, StatePausePending);
    EXPECT_TRUE(harness.WaitState(StatePaused));
}

struct SBrokenFile {
    const char* m_pszName;
    std::function<std::string(const fs::path& dir)> m_make;
    // False when the file cannot be opened at all. Only then must the message also name the path;
    // a file that opens but has no usable video gives just the fixed text.
    bool m_bOpens;
    const char* m_pszMessage;
};

// A file that cannot be opened leaves nothing behind: no title, no count, no mode, and
// the commands are as before any file was opened.
TEST(BuildGraph, FilesWithoutUsableVideoLeaveNothingHeld) {
    const fs::path dir = MakeTempDir("broken");
    const std::vector<SBrokenFile> cases = {
        {"missing", [](const fs::path& d) { return (d / "nothing-here.avi").string(); }, false,
         "No such file or directory"},
        {"text",
         [](const fs::path& d) {
             // The temporary stream closes at the end of the statement, so the text is on disk
             // before the path is returned and opened.
             std::ofstream(d / "notes.avi") << "This is not a video file.\n";
             return (d / "notes.avi").string();
         },
         true, "Unsupported media type!"},
        {"empty",
         [](const fs::path& d) {
             // Creates the file and writes nothing, which leaves it with a length of zero.
             std::ofstream(d / "empty.avi");
             return (d / "empty.avi").string();
         },
         true, "Unsupported media type!"},
        {"audio only", [](const fs::path&) { return MakeAudioOnlyFile(); }, true,
         "Unsupported media type!"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.m_pszName);
        // A new harness for each case starts with no messages and no builds, which the counts
        // below rely on.
        SDocHarness harness;
        const std::string path = test.m_make(dir);
        ASSERT_TRUE(harness.Open(path));
        // Open returns true for these files too. The failure shows in the build result, so that is
        // what the test waits for.
        ASSERT_TRUE(harness.host.WaitFor([&] { return !harness.host.Builds().empty(); }));
        EXPECT_FALSE(harness.host.Builds().back().first);
        const auto messages = harness.host.Messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].m_strText.find(test.m_pszMessage), std::string::npos)
            << messages[0].m_strText;
        EXPECT_EQ(messages[0].m_nKind, EMessageKind::Error);
        if (!test.m_bOpens) {
            EXPECT_NE(messages[0].m_strText.find(path), std::string::npos);
        }
        // The checks run in one turn of the UI thread, so they see one settled state of the
        // document and not a mixture.
        harness.host.RunOnUi([&] {
            CQuorinDoc& doc = *harness.doc;
            EXPECT_EQ(doc.GetState(), StateNoFile);
            EXPECT_FALSE(doc.HasSource());
            EXPECT_EQ(doc.GetTitle(), "");
            EXPECT_EQ(doc.GetFrameCount(), 0);
            EXPECT_FALSE(doc.GetCommandState(ID_CONVERT_SEQUENCE).m_bEnabled);
            EXPECT_FALSE(doc.GetCommandState(ID_ANALYSIS_START).m_bEnabled);
        });
    }
}

// The last three letters decide, all upper or all lower case. No dot is needed, so videomxf
// counts, while clip.Mxf and clip.mxf.avi do not.
TEST(OnOpenDocument, MxfIsTheCaseExactEndOfThePath) {
    const fs::path dir = MakeTempDir("mxfname");
    const std::vector<std::pair<std::string, bool>> cases = {
        {"clip.MXF", true},      {"clip.mxf", true}, {"clip.Mxf", false},
        {"clip.mxf.avi", false}, {"videomxf", true}, {"clip.avi", false}};
    // One document takes all the names in turn, so the answer for one file must not linger:
    // clip.Mxf follows a name that matched, and videomxf follows one that did not.
    CQuorinDoc doc;
    for (const auto& [name, bMxf] : cases) {
        // A single byte is enough, because opening the document here does not depend on the
        // content being video.
        std::ofstream(dir / name) << "x";
        ASSERT_TRUE(doc.OnOpenDocument((dir / name).string()));
        EXPECT_EQ(doc.IsMxf(), bMxf) << name;
        EXPECT_EQ(doc.GetTitle(), name);
        EXPECT_FALSE(doc.IsModified());
    }
    // Opening by itself starts no build, so the state is still that of a document without a file.
    EXPECT_EQ(doc.GetState(), StateNoFile);
}

TEST(UpdateRules, FollowStateAndMode) {
    using C = SCommandState;
    // One row is one question to GetCommandState. LeaveCheck means the answer says nothing about
    // the check mark, as in every disabled row here; a mode command that is enabled answers
    // Checked for its own mode and Unchecked otherwise, so the sequence command is unchecked while
    // the mode is AVI.
    struct SRow {
        int32_t m_nId;
        int32_t m_nState;
        int32_t m_nMode;
        bool m_bEnabled;
        C::ECheck m_nCheck;
    };
    const std::vector<SRow> rows = {
        {ID_ANALYSIS_START, StateNoFile, ModeNone, false, C::LeaveCheck},
        {ID_ANALYSIS_START, StateIdle, ModeNone, true, C::LeaveCheck},
        {ID_ANALYSIS_START, StatePaused, ModeNone, true, C::LeaveCheck},
        {ID_ANALYSIS_START, StateRunning, ModeNone, false, C::LeaveCheck},
        {ID_FRAME_PREV, StatePausePending, ModeNone, false, C::LeaveCheck},
        {ID_FRAME_NEXT, StateIdle, ModeNone, true, C::LeaveCheck},
        {ID_ANALYSIS_PAUSE, StateRunning, ModeNone, true, C::LeaveCheck},
        {ID_ANALYSIS_PAUSE, StateIdle, ModeNone, false, C::LeaveCheck},
        {ID_ANALYSIS_STOP, StatePaused, ModeNone, true, C::LeaveCheck},
        {ID_ANALYSIS_STOP, StateStopped, ModeNone, false, C::LeaveCheck},
        {ID_CONVERT_FRAME, StatePaused, ModeNone, true, C::LeaveCheck},
        {ID_CONVERT_FRAME, StatePaused, ModeSnapshot, false, C::LeaveCheck},
        {ID_CONVERT_FRAME, StateRunning, ModeSequence, false, C::LeaveCheck},
        {ID_CONVERT_FRAME, StateIdle, ModeNone, false, C::LeaveCheck},
        {ID_CONVERT_SEQUENCE, StatePaused, ModeSequence, true, C::Checked},
        {ID_CONVERT_SEQUENCE, StateIdle, ModeAvi, true, C::Unchecked},
        {ID_CONVERT_SEQUENCE, StateRunning, ModeSequence, false, C::LeaveCheck},
        {ID_CONVERT_AVI, StatePaused, ModeAvi, true, C::Checked},
        {ID_AVERAGE_SEQUENCE, StateStopped, ModeAverage, false, C::LeaveCheck},
        {ID_AVERAGE_SEQUENCE, StateIdle, ModeNone, true, C::Unchecked},
    };
    CQuorinDoc doc;
    for (const auto& row : rows) {
        // State and mode are set directly, so combinations can be tried without a file or a
        // running graph.
        SDocTestAccess::SetState(doc, row.m_nState);
        SDocTestAccess::SetMode(doc, row.m_nMode);
        const SCommandState state = doc.GetCommandState(row.m_nId);
        EXPECT_EQ(state.m_bEnabled, row.m_bEnabled) << row.m_nId << " " << row.m_nState;
        EXPECT_EQ(state.m_nCheck, row.m_nCheck) << row.m_nId << " " << row.m_nState;
    }
    // Puts back the values of a document without a file before it is destroyed, as no graph stands
    // behind the last row's state.
    SDocTestAccess::SetState(doc, StateNoFile);
    SDocTestAccess::SetMode(doc, ModeNone);
}

// Only a running or pause-pending document moves, and both go to paused. The other states stay as
// they are, so a completion that arrives after a stop does not turn stopped into paused.
TEST(OnAnalysisCompleted, ActsOnTheStateItFinds) {
    const std::vector<std::pair<int32_t, int32_t>> rows = {
        {StateNoFile, StateNoFile}, {StateIdle, StateIdle},           {StateRunning, StatePaused},
        {StatePaused, StatePaused}, {StatePausePending, StatePaused}, {StateStopped, StateStopped}};
    CQuorinDoc doc;
    for (const auto& [before, after] : rows) {
        // Each row sets its own starting state, so the result of the row before has no influence.
        SDocTestAccess::SetState(doc, before);
        doc.OnAnalysisCompleted();
        EXPECT_EQ(doc.GetState(), after) << before;
    }
}

}  // namespace
