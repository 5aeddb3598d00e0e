// A source opened with EIndexing::None on a file without a frame table counts its frames as
// they decode: its first frame comes before the file has been read, and a seek still
// finds its frame by number.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "tests/engine/support/SourceTestHarness.h"

namespace {

// Bytes this process has had from read() so far (page cache included).
int64_t BytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return -1;
}

// MKV holds no frame table: waiting reads every packet, None reads the header and the
// first frames only.
TEST(CountedFrames, FirstFrameComesBeforeTheFileIsRead) {
    const std::string path = MakeTempDir("counted-frames") + "/large.mkv";
    ASSERT_EQ(
        RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=1280x720:rate=25:duration=3", "-vf",
                    "noise=alls=24:allf=t,format=yuvj420p", "-c:v", "mjpeg", "-q:v", "2", path}),
        0);
    const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
    ASSERT_GT(size, int64_t{30} << 20);
    for (const EIndexing indexing : {EIndexing::None, EIndexing::Wait}) {
        const int64_t before = BytesRead();
        SSourceResult result;
        auto source = SFrameSource::Open(path, &result, Unkept(indexing));
        ASSERT_TRUE(source) << result.m_strMessage;
        auto first = std::make_shared<std::promise<int64_t>>();
        auto once = std::make_shared<std::once_flag>();
        source->SetFrameCallback([first, once](const SFrameStamp&, SDeliveredFrame&) {
            std::call_once(*once, [&] { first->set_value(BytesRead()); });
        });
        std::future<int64_t> read = first->get_future();
        source->Pause();
        ASSERT_EQ(read.wait_for(kSourceTimeout), std::future_status::ready);
        const int64_t bytes = read.get() - before;
        if (indexing == EIndexing::None) {
            EXPECT_TRUE(source->FramesCounted());
            EXPECT_EQ(source->Index(), nullptr);
            EXPECT_LT(bytes, size / 4) << "of " << size;
        } else {
            // The measure sees a read of the whole file.
            EXPECT_FALSE(source->FramesCounted());
            EXPECT_GE(bytes, size * 9 / 10);
        }
        source->Close();
    }
    WaitForClosedSources();
}

// A counted source goes to a frame by decoding again from the start; a rewind starts over.
TEST(CountedFrames, SeekFindsTheFrameByItsNumber) {
    const std::string path = MakeClip(AviXvidClip());
    SSourceResult result;
    auto source = SFrameSource::Open(path, &result, Unkept(EIndexing::None));
    ASSERT_TRUE(source) << result.m_strMessage;
    ASSERT_TRUE(source->FramesCounted());
    ASSERT_TRUE(source->HasFramePositions());
    SFrameRecorder recorder;
    recorder.SetFormat(source->Format(), source->FrameTime());
    source->SetFrameCallback(recorder.Callback());
    source->Pause();
    ASSERT_TRUE(recorder.WaitForCount(1));
    for (const int64_t n : {int64_t{60}, int64_t{7}, int64_t{74}}) {
        const size_t count = recorder.Count();
        ASSERT_TRUE(source->SeekFrame(n).Ok());
        ASSERT_TRUE(recorder.WaitForCount(count + 1));
        const SDelivery delivery = recorder.Deliveries().back();
        EXPECT_EQ(delivery.nPixelIndex, n);
        EXPECT_EQ(delivery.nTimeIndex, n);
    }
    source->Rewind();
    const size_t count = recorder.Count();
    source->Run();
    ASSERT_EQ(WatchEnd(source).wait_for(kSourceTimeout), std::future_status::ready);
    const std::vector<SDelivery> all = recorder.Deliveries();
    ASSERT_EQ(all.size(), count + 75);
    for (size_t i = count; i < all.size(); ++i) {
        EXPECT_EQ(all[i].nPixelIndex, static_cast<int>(i - count));
        EXPECT_EQ(all[i].nTimeIndex, static_cast<int>(i - count));
    }
    source->Close();
    WaitForClosedSources();
}

}  // namespace
