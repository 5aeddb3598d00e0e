// A soak of the document: files opened and closed 100 times, each mode switched on and
// off in the middle of a run 20 times, pauses, resumes and seeks while running, another
// file opened during each conversion mode, commands pressed while a run ends, and Stop and
// Pause at the last frame. Every wait is bounded (a deadlock fails the test); afterwards
// no thread is left behind, and the sanitizer builds find no leak and no race.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/engine/support/SRecordingHost.h"
#include "tests/common/TestClips.h"

namespace fs = std::filesystem;

namespace {

int ThreadCount() {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

// Threads end a little after they are joined or let go (an opener thread is let go as it
// posts its file): the count once it has stopped falling.
int SettledThreadCount() {
    WaitForClosedSources();
    int count = ThreadCount();
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int now = ThreadCount();
        if (now == count) {
            break;
        }
        count = now;
    }
    return count;
}

// No thread left behind: the count comes back to what it was, or below it where a thread
// of the set-up was still ending when it was counted.
bool ThreadsBackTo(int count) {
    WaitForClosedSources();
    for (int i = 0; i < 500 && ThreadCount() > count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ThreadCount() <= count;
}

SClipSpec Tiny(SClipSpec spec, int frames) {
    spec.width = 96;
    spec.height = 64;
    spec.frames = frames;
    return spec;
}

std::vector<std::string> Clips() {
    const std::string folder = MakeTempDir("robust-soak");
    std::vector<std::string> clips;
    for (const SClipSpec& spec : {Tiny(AviFfv1Clip(), 40), Tiny(Mp4H264Clip(), 40),
                                  Tiny(MkvH264Clip(), 40), Tiny(AviMjpegClip(), 40)}) {
        const std::string path = folder + "/clip" + std::to_string(clips.size()) + "." + spec.ext;
        fs::copy_file(MakeClip(spec), path);
        clips.push_back(path);
    }
    return clips;
}

// The last host events, for a failure's message.
std::string RecentEvents(const SRecordingHost& host) {
    const auto events = host.Events();
    std::string text;
    for (size_t i = events.size() > 30 ? events.size() - 30 : 0; i < events.size(); ++i) {
        text += std::to_string(events[i].m_nType) + ":" + std::to_string(events[i].m_llValue) +
                " " + events[i].m_strText + "\n";
    }
    return text + std::to_string(host.PostsServed()) + " posts served";
}

// At rest: paused with no mode.
bool AtRest(SDocHarness& harness) {
    return harness.host.WaitFor(
        [&] { return harness.Mode() == ModeNone && harness.State() == StatePaused; });
}

class Soak : public testing::Test {
protected:
    void SetUp() override {
        m_strOldCwd = fs::current_path().string();
        fs::current_path(MakeTempDir("robust-soak-cwd"));  // the averages land here
        m_clips = Clips();
        // The first source closed starts the reaper, which stays: count after it.
        {
            SDocHarness harness;
            ASSERT_TRUE(harness.Open(m_clips[0]));
            ASSERT_TRUE(AtRest(harness));
        }
        m_nThreads = SettledThreadCount();
    }
    void TearDown() override { fs::current_path(m_strOldCwd); }

    std::string m_strOldCwd;
    std::vector<std::string> m_clips;
    int m_nThreads = 0;
};

TEST_F(Soak, OpeningAndClosingWhileRunningLeavesNothingBehind) {
    for (int round = 0; round < 10; ++round) {
        SDocHarness harness;
        for (int i = 0; i < 10; ++i) {
            SCOPED_TRACE("open " + std::to_string(round * 10 + i));
            ASSERT_TRUE(harness.Open(m_clips[static_cast<size_t>(i) % m_clips.size()]));
            ASSERT_TRUE(AtRest(harness));
            harness.Command(ID_ANALYSIS_START);
            switch (i % 4) {
                case 0:  // pause and resume during the run
                    harness.Command(ID_ANALYSIS_PAUSE);
                    harness.Command(ID_ANALYSIS_PAUSE);
                    break;
                case 1:  // seek while running
                    harness.host.RunOnUi([&] { harness.doc->SeekToFrame(5 + i); });
                    harness.host.RunOnUi([&] { harness.doc->SeekToFrame(1); });
                    break;
                case 2:
                    harness.Command(ID_ANALYSIS_STOP);
                    break;
                default:  // the next open replaces the running file
                    break;
            }
        }
    }
    EXPECT_TRUE(ThreadsBackTo(m_nThreads))
        << ThreadCount() << " threads, " << m_nThreads << " before";
}

TEST_F(Soak, ModesSwitchedOnAndOffMidRunEndCleanly) {
    {
        SDocHarness harness;
        ASSERT_TRUE(harness.Open(m_clips[1]));
        ASSERT_TRUE(AtRest(harness));
        for (int i = 0; i < 20; ++i) {
            for (int32_t mode : {ID_CONVERT_SEQUENCE, ID_CONVERT_AVI, ID_AVERAGE_SEQUENCE}) {
                SCOPED_TRACE("round " + std::to_string(i) + ", command " + std::to_string(mode));
                harness.Command(mode);
                // A few frames into the run, then a pause, or a seek while it goes on.
                ASSERT_TRUE(harness.host.WaitFor([&] {
                    return harness.doc->GetCurrentFrame() >= 3 || harness.Mode() == ModeNone;
                })) << "the run does not go on\n"
                    << RecentEvents(harness.host);
                if (i % 2 == 0) {
                    harness.Command(ID_ANALYSIS_PAUSE);
                } else {
                    harness.host.RunOnUi([&] { harness.doc->SeekToFrame(2); });
                }
                // Off as the user would: with the command enabled, i.e. once paused. The run
                // may end by itself meanwhile; a switch that lands just as it does turns the
                // mode on again, paused at its start: switch it off again.
                for (int attempt = 0; attempt < 5; ++attempt) {
                    harness.host.WaitFor(
                        [&] {
                            return harness.Mode() == ModeNone || harness.State() == StatePaused;
                        },
                        10);
                    if (harness.Mode() == ModeNone) {
                        break;
                    }
                    harness.host.RunOnUi([&] {
                        if (harness.doc->GetCommandState(mode).m_bEnabled &&
                            harness.Mode() != ModeNone) {
                            harness.doc->OnCommand(mode);
                        }
                    });
                    harness.host.WaitFor(
                        [&] {
                            return harness.Mode() == ModeNone && harness.State() == StatePaused;
                        },
                        10);
                }
                ASSERT_TRUE(AtRest(harness))
                    << "state " << harness.State() << ", mode " << harness.Mode() << ", frame "
                    << harness.doc->GetCurrentFrame() << "\n"
                    << RecentEvents(harness.host);
            }
        }
    }
    EXPECT_TRUE(ThreadsBackTo(m_nThreads))
        << ThreadCount() << " threads, " << m_nThreads << " before";
}

// Opening another file (as File Open does, from the UI thread) while each conversion mode
// runs: the run's outputs end with the old file, and nothing is named after the new one.
TEST_F(Soak, ReopeningDuringEachConversionModeWritesNothingForTheNewFile) {
    {
        SDocHarness harness;
        for (int round = 0; round < 6; ++round) {
            for (int32_t mode : {ID_CONVERT_SEQUENCE, ID_CONVERT_AVI, ID_AVERAGE_SEQUENCE}) {
                SCOPED_TRACE("round " + std::to_string(round) + ", command " +
                             std::to_string(mode));
                const std::string& first = m_clips[static_cast<size_t>(round) % m_clips.size()];
                const std::string& second =
                    m_clips[static_cast<size_t>(round + 1) % m_clips.size()];
                const std::string secondVolume = fs::path(second).filename().string() + ".ima";
                for (const std::string& earlier :
                     {second + "_0000.png", second + ".avi", secondVolume}) {
                    fs::remove(earlier);  // left by an earlier round's run of that clip
                }
                ASSERT_TRUE(harness.Open(first));
                ASSERT_TRUE(AtRest(harness));
                harness.Command(mode);
                ASSERT_TRUE(harness.host.WaitFor([&] {
                    return harness.doc->GetCurrentFrame() >= 2 + round ||
                           harness.Mode() == ModeNone;
                })) << RecentEvents(harness.host);
                // The open takes the mode's run with it only when the file's own command
                // switches it off; here the next file is simply opened over it.
                ASSERT_TRUE(harness.Open(second));
                harness.host.RunOnUi([&] {
                    if (harness.Mode() != ModeNone) {
                        harness.doc->OnCommand(mode);  // the run of the old file goes off
                    }
                });
                ASSERT_TRUE(AtRest(harness)) << RecentEvents(harness.host);
                EXPECT_FALSE(fs::exists(second + "_0000.png"));
                EXPECT_FALSE(fs::exists(second + ".avi"));
                EXPECT_FALSE(fs::exists(secondVolume));
            }
        }
    }
    EXPECT_TRUE(ThreadsBackTo(m_nThreads))
        << ThreadCount() << " threads, " << m_nThreads << " before";
}

// While the end-of-run message is up the run is still ending: nothing is enabled, a
// handler run anyway starts no second build, and the document comes to rest once.
TEST_F(Soak, CommandsDuringTheEndOfARunStartNoSecondBuild) {
    {
        SDocHarness harness;
        int round = 0;
        std::atomic<int> building{0};
        harness.host.OnMessage([&](const std::string&) {
            CQuorinDoc& doc = *harness.doc;
            for (int32_t id :
                 {ID_CONVERT_SEQUENCE, ID_CONVERT_AVI, ID_AVERAGE_SEQUENCE, ID_ANALYSIS_START}) {
                EXPECT_FALSE(doc.GetCommandState(id).m_bEnabled) << id;
            }
            building += doc.IsBuilding() ? 1 : 0;
            if (round % 3 == 1) {
                doc.OnCommand(ID_AVERAGE_SEQUENCE);  // the same mode: switched off early
            }
        });
        for (round = 0; round < 12; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            ASSERT_TRUE(harness.Open(m_clips[static_cast<size_t>(round) % m_clips.size()]));
            ASSERT_TRUE(AtRest(harness));
            const size_t builds = harness.host.Builds().size();
            const size_t runs = harness.host.Runs().size();
            harness.Command(ID_AVERAGE_SEQUENCE);
            ASSERT_TRUE(harness.host.WaitFor([&] { return harness.host.Runs().size() > runs; }))
                << RecentEvents(harness.host);
            ASSERT_TRUE(AtRest(harness)) << RecentEvents(harness.host);
            // The run's build and exactly one rebuild, both good.
            const auto all = harness.host.Builds();
            ASSERT_EQ(all.size(), builds + 2);
            EXPECT_TRUE(all[builds].first && all[builds + 1].first);
            const SRunResult result = harness.host.Runs().back();
            EXPECT_EQ(result.m_nMode, ModeAverage);
            EXPECT_EQ(result.m_nFilesWritten, 2);
            EXPECT_EQ(result.m_nFailures, 0);
        }
        EXPECT_EQ(building.load(), 0);
    }
    EXPECT_TRUE(ThreadsBackTo(m_nThreads))
        << ThreadCount() << " threads, " << m_nThreads << " before";
}

// Stop or Pause pressed when the last frame arrives, in a plain run and in a sequence run
// (while its message is up): the document comes to rest, every still is written.
TEST_F(Soak, StopAndPauseAtTheLastFrame) {
    {
        SDocHarness harness;
        int32_t pressed = 0;
        harness.host.OnMessage([&](const std::string&) {
            if (pressed != 0) {
                harness.doc->OnCommand(pressed);
            }
        });
        for (int round = 0; round < 8; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            const std::string& clip = m_clips[static_cast<size_t>(round) % m_clips.size()];
            const bool bSequence = round % 2 == 1;
            pressed = round % 4 < 2 ? ID_ANALYSIS_STOP : ID_ANALYSIS_PAUSE;
            ASSERT_TRUE(harness.Open(clip));
            ASSERT_TRUE(AtRest(harness));
            const int64_t last = harness.doc->GetFrameCount() - 1;
            if (bSequence) {
                const size_t runs = harness.host.Runs().size();
                harness.Command(ID_CONVERT_SEQUENCE);
                ASSERT_TRUE(harness.host.WaitFor([&] { return harness.host.Runs().size() > runs; }))
                    << RecentEvents(harness.host);
                ASSERT_TRUE(AtRest(harness)) << RecentEvents(harness.host);
                EXPECT_EQ(harness.host.Runs().back().m_nFilesWritten, last + 1);
                EXPECT_TRUE(fs::exists(clip + "_" + std::string(last < 1000 ? "00" : "") +
                                       std::to_string(last) + ".png"));
            } else {
                harness.Command(ID_ANALYSIS_START);
                // Media-time files may state a frame more than they hold: their run ends
                // by itself, paused, one short of it.
                ASSERT_TRUE(harness.host.WaitFor([&] {
                    return harness.doc->GetCurrentFrame() >= last || harness.State() == StatePaused;
                }));
                harness.Command(pressed);
                const int32_t rest = pressed == ID_ANALYSIS_STOP ? StateStopped : StatePaused;
                ASSERT_TRUE(harness.host.WaitFor([&] {
                    const int32_t state = harness.State();
                    return state == rest || state == StatePaused;
                })) << RecentEvents(harness.host);
            }
        }
    }
    EXPECT_TRUE(ThreadsBackTo(m_nThreads))
        << ThreadCount() << " threads, " << m_nThreads << " before";
}

}  // namespace
