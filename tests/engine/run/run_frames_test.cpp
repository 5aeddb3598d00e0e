// What a run tells the document of each frame: the display gate (one frame per tick, the
// last frame, every frame at rest or while a pause is on its way), positions of preview
// frames, a conversion's progress between the frames it shows, and the picture a pause
// rests on. The events are read from a port of our own that records them.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "engine/run/ProcessingMode.h"
#include "engine/run/SRun.h"
#include "engine/source/SDeliveredFrame.h"

namespace {

class SRecordingPort : public SRunPort {
public:
    void Post(SEventTag, SRunEvent event) override {
        std::lock_guard lock(m_mutex);
        if (const auto* shown = std::get_if<SFrameShown>(&event)) {
            m_shown.push_back(*shown);
        }
    }
    bool ChooseCompression(const std::vector<SAviCodecInfo>&, int, int,
                           SCompressOptions&) override {
        return false;
    }
    bool ShowsPictures() const override { return true; }
    std::vector<SFrameShown> Take() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_shown, {});
    }

private:
    std::mutex m_mutex;
    std::vector<SFrameShown> m_shown;
};

// What one frame posted: 'P' a picture with its position, 'p' a position only, 'r' a
// conversion's progress.
std::string Kinds(const std::vector<SFrameShown>& shown) {
    std::string kinds;
    for (const SFrameShown& s : shown) {
        kinds += s.m_bProgressOnly ? 'r' : s.m_pPixels ? 'P' : 'p';
    }
    return kinds;
}

class RunFrames : public testing::Test {
protected:
    std::shared_ptr<SRun> MakeRun(int32_t mode) {
        auto record = std::make_shared<SRunRecord>();
        record->m_nMode = mode;
        record->m_llFrameTime = 400000;
        record->m_llFrameCount = 10;
        record->m_format = PackedBgr24(4, 2);
        // A conversion whose selection holds none of the frames given: nothing is written.
        record->m_selection.m_llFrom = 100;
        return std::make_shared<SRun>(SEventTag{1, 2}, record, m_pPort,
                                      std::weak_ptr<SFrameSource>());
    }
    // Delivers frame index (running or not) and returns what it posted.
    std::string Deliver(SRun& run, int64_t index, bool bRunning) {
        SFrameStamp stamp;
        stamp.m_llIndex = index;
        stamp.m_bRunning = bRunning;
        m_frame.assign(24, static_cast<uint8_t>(index));
        SDeliveredFrame delivered(PackedPicture(4, 2, m_frame.data()));
        run.OnFrame(stamp, delivered);
        return Kinds(m_pPort->Take());
    }

    std::shared_ptr<SRecordingPort> m_pPort = std::make_shared<SRecordingPort>();
    std::vector<uint8_t> m_frame;
};

TEST_F(RunFrames, TheGateShowsOneFramePerTickTheLastAndEveryFrameAtRest) {
    auto run = MakeRun(ModeNone);
    EXPECT_EQ(Deliver(*run, 0, true), "P");  // a build shows its first frame
    EXPECT_EQ(Deliver(*run, 1, true), "p");  // preview frames name their position
    run->ShowNext();
    EXPECT_EQ(Deliver(*run, 2, true), "P");
    EXPECT_EQ(Deliver(*run, 3, true), "p");
    EXPECT_EQ(Deliver(*run, 9, true), "P");   // the last frame
    EXPECT_EQ(Deliver(*run, 4, false), "P");  // a step of a paused source
    run->SetPausing(true);
    EXPECT_EQ(Deliver(*run, 5, true), "P");  // the frame a pause rests on
}

TEST_F(RunFrames, AConversionShowsItsTicksAndReportsProgressBetween) {
    auto run = MakeRun(ModeSequence);
    EXPECT_EQ(Deliver(*run, 0, true), "P");
    // Between the frames it shows, a few dozen reports a second and no more.
    EXPECT_EQ(Deliver(*run, 1, true), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(Deliver(*run, 2, true), "r");
    EXPECT_EQ(Deliver(*run, 3, true), "");
    run->ShowNext();
    EXPECT_EQ(Deliver(*run, 4, true), "P");
}

TEST_F(RunFrames, APauseRestsOnTheLastFrameTheGatePassedOver) {
    auto run = MakeRun(ModeNone);
    Deliver(*run, 0, true);
    Deliver(*run, 1, true);
    Deliver(*run, 2, true);
    run->ShowRestFrame();
    const std::vector<SFrameShown> rest = m_pPort->Take();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].m_stamp.m_llIndex, 2);
    EXPECT_EQ(rest[0].m_llSerial, 3);  // the serial it was delivered with
    ASSERT_TRUE(rest[0].m_pPixels);
    EXPECT_EQ(rest[0].m_pPixels[0], 2);
    // Once shown (or after a frame that was shown), there is nothing to rest on.
    run->ShowRestFrame();
    EXPECT_TRUE(m_pPort->Take().empty());
    run->ShowNext();
    Deliver(*run, 3, true);
    run->ShowRestFrame();
    EXPECT_TRUE(m_pPort->Take().empty());
}

}  // namespace
