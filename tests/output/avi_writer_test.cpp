// The AVI writer's file, rate, positions, compression choice and failures, read back with
// ffprobe.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "output/SAviWriter.h"
#include "tests/common/TestClips.h"

namespace {

namespace fs = std::filesystem;

// Answers the compression question with a codec (empty: uncompressed).
SCompressionChooser Codec(const std::string& strCodec) {
    return [strCodec](const std::vector<SAviCodecInfo>&, int, int, SCompressOptions& options) {
        options.m_strCodec = strCodec;
        return true;
    };
}

// ffprobe's csv of the entries of the file's first video stream (or its packets).
std::string Probe(const std::string& strPath, const char* pszEntries) {
    std::string strOut;
    EXPECT_EQ(RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          pszEntries, "-of", "csv=p=0", strPath},
                         &strOut),
              0)
        << strPath;
    return strOut;
}

class AviWriterTest : public testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("molvane_avi_writer_" + std::to_string(getpid()) + "_" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    std::string Path(const char* pszName) const { return (m_dir / pszName).string(); }

    // A writer that must be made.
    std::unique_ptr<SAviWriter> Create(const std::string& strPath, double dRate,
                                       SCompressionChooser chooser) {
        SAviResult result;
        auto pWriter = SAviWriter::Create(strPath, dRate, std::move(chooser), result);
        EXPECT_TRUE(pWriter) << result.m_strMessage;
        EXPECT_TRUE(result.Ok());
        return pWriter;
    }

    fs::path m_dir;
};

TEST_F(AviWriterTest, WritesFramesAtPositionsInOrderAndAsksOnce) {
    int nAsked = 0;
    const SCompressionChooser chooser = [&](const std::vector<SAviCodecInfo>& codecs, int nWidth,
                                            int nHeight, SCompressOptions&) {
        ++nAsked;
        EXPECT_FALSE(codecs.empty());
        EXPECT_EQ(nWidth, 8);
        EXPECT_EQ(nHeight, 2);
        return false;  // no choice made, nothing declined: uncompressed full frames
    };
    const std::string strPath = Path("small.avi");
    auto pWriter = Create(strPath, 25.0, chooser);
    ASSERT_TRUE(pWriter);
    EXPECT_TRUE(fs::exists(strPath));  // created at once, before any frame
    EXPECT_EQ(nAsked, 0);
    std::vector<uint8_t> pixels(48, 7);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(pWriter->WriteFrame(PackedPicture(8, 2, pixels.data())).Ok());
    }
    EXPECT_EQ(pWriter->Frames(), 3);
    EXPECT_EQ(nAsked, 1);
    const SAviResult result = pWriter->Finish();
    EXPECT_TRUE(result.Ok()) << result.m_strMessage;
    EXPECT_EQ(result.m_strMessage, "");
    EXPECT_EQ(Probe(strPath, "packet=pts"), "0\n1\n2\n");
    EXPECT_EQ(Probe(strPath, "stream=codec_name,width,height,r_frame_rate"), "rawvideo,8,2,25/1\n");
}

// The rate is its product with 40000, the fraction dropped; what is stored is that fraction.
TEST_F(AviWriterTest, RateIsKeptOver40000) {
    const struct {
        double dRate;
        const char* pszTimeBase;
    } cases[] = {{25.0, "1/25"},
                 {30000.0 / 1001.0, "40000/1198801"},
                 {29.97, "100/2997"},
                 {29.9700001, "100/2997"}};
    std::vector<uint8_t> pixels(48);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dRate);
        const std::string strPath = Path("rate.avi");
        auto pWriter = Create(strPath, c.dRate, {});
        ASSERT_TRUE(pWriter);
        EXPECT_TRUE(pWriter->WriteFrame(PackedPicture(8, 2, pixels.data())).Ok());
        EXPECT_TRUE(pWriter->Finish().Ok());
        EXPECT_EQ(Probe(strPath, "stream=time_base"), std::string(c.pszTimeBase) + "\n");
    }
}

// No stream can be made (no usable rate, or the chosen codec does not exist): the first
// frame says why, and every later frame is refused the same way.
TEST_F(AviWriterTest, WriterWithoutStreamRefusesEveryFrame) {
    const struct {
        double dRate;
        const char* pszCodec;
        const char* pszReason;
    } cases[] = {{0.0, "", "invalid frame rate"},
                 {0.00001, "", "invalid frame rate"},
                 {25.0, "no-such-codec", "no codec \"no-such-codec\""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszReason);
        const std::string strPath = Path("refused.avi");
        auto pWriter = Create(strPath, c.dRate, Codec(c.pszCodec));
        ASSERT_TRUE(pWriter);
        std::vector<uint8_t> pixels(48);
        for (int i = 0; i < 3; ++i) {
            const SAviResult result = pWriter->WriteFrame(PackedPicture(8, 2, pixels.data()));
            EXPECT_EQ(result.m_code, EAviResult::NoStream);
            EXPECT_NE(result.m_strMessage.find(c.pszReason), std::string::npos)
                << result.m_strMessage;
            EXPECT_NE(result.m_strMessage.find(strPath), std::string::npos);
        }
        EXPECT_EQ(pWriter->Frames(), 3);
        EXPECT_EQ(pWriter->Finish().m_code, EAviResult::NoStream);  // nothing playable
    }
}

TEST_F(AviWriterTest, FileThatCannotBeCreatedIsKnownAtOnce) {
    const std::string strPath = Path("no-such-folder/x.avi");
    SAviResult result;
    EXPECT_EQ(SAviWriter::Create(strPath, 25.0, {}, result), nullptr);
    EXPECT_EQ(result.m_code, EAviResult::CannotCreate);
    EXPECT_EQ(result.m_strMessage, "cannot create " + strPath + ": No such file or directory");
}

TEST_F(AviWriterTest, FullDiskFailsFramesAndFinishWithTheReason) {
    auto pWriter = Create("/dev/full", 25.0, {});
    ASSERT_TRUE(pWriter);
    std::vector<uint8_t> pixels(64 * 64 * 3, 200);
    for (int i = 0; i < 3; ++i) {
        const SAviResult result = pWriter->WriteFrame(PackedPicture(64, 64, pixels.data()));
        EXPECT_EQ(result.m_code, EAviResult::CannotWrite) << i;
        EXPECT_NE(result.m_strMessage.find("No space left on device"), std::string::npos)
            << result.m_strMessage;
        EXPECT_NE(result.m_strMessage.find("/dev/full"), std::string::npos);
    }
    EXPECT_EQ(pWriter->Finish().m_code, EAviResult::CannotWrite);
}

// A frame of another size is refused and named; the others are written and the file is
// complete, but Finish reports the refusal.
TEST_F(AviWriterTest, FrameOfAnotherSizeIsRefused) {
    const std::string strPath = Path("sizes.avi");
    auto pWriter = Create(strPath, 25.0, {});
    ASSERT_TRUE(pWriter);
    std::vector<uint8_t> pixels(48);
    EXPECT_TRUE(pWriter->WriteFrame(PackedPicture(8, 2, pixels.data())).Ok());
    const SAviResult refused = pWriter->WriteFrame(PackedPicture(16, 1, pixels.data()));
    EXPECT_EQ(refused.m_code, EAviResult::FrameRefused);
    EXPECT_NE(refused.m_strMessage.find("16 x 1"), std::string::npos) << refused.m_strMessage;
    EXPECT_TRUE(pWriter->WriteFrame(PackedPicture(8, 2, pixels.data())).Ok());
    EXPECT_EQ(pWriter->Frames(), 3);
    const SAviResult finished = pWriter->Finish();
    EXPECT_EQ(finished.m_code, EAviResult::FrameRefused);
    EXPECT_EQ(finished.m_strMessage, refused.m_strMessage);
    EXPECT_EQ(Probe(strPath, "packet=pts"), "0\n2\n");
}

// Cancel in the compression choice: no frame is taken and nothing failed; the created file
// is left to its owner.
TEST_F(AviWriterTest, DeclinedChoiceRefusesEveryFrame) {
    int nAsked = 0;
    const SCompressionChooser chooser = [&](const std::vector<SAviCodecInfo>&, int, int,
                                            SCompressOptions& options) {
        ++nAsked;
        options = SCompressOptions{};
        options.m_bCancelled = true;
        return false;
    };
    auto pWriter = Create(Path("declined.avi"), 25.0, chooser);
    ASSERT_TRUE(pWriter);
    std::vector<uint8_t> pixels(48);
    for (int i = 0; i < 2; ++i) {
        const SAviResult result = pWriter->WriteFrame(PackedPicture(8, 2, pixels.data()));
        EXPECT_EQ(result.m_code, EAviResult::Cancelled);
        EXPECT_EQ(result.m_strMessage, "");
    }
    EXPECT_EQ(nAsked, 1);
    const SAviResult finished = pWriter->Finish();
    EXPECT_EQ(finished.m_code, EAviResult::Cancelled);
    EXPECT_EQ(finished.m_strMessage, "");
}

// The path is taken as it is: here an unnamed file reached through its descriptor, named
// only once complete.
TEST_F(AviWriterTest, WritesThroughADescriptorPath) {
    const int fd = open(m_dir.c_str(), O_TMPFILE | O_RDWR, 0644);
    if (fd < 0) {
        GTEST_SKIP() << "no O_TMPFILE here: " << strerror(errno);
    }
    const std::string strFdPath = "/proc/self/fd/" + std::to_string(fd);
    auto pWriter = Create(strFdPath, 25.0, Codec("ffv1"));
    ASSERT_TRUE(pWriter);
    std::vector<uint8_t> pixels(64 * 48 * 3, 33);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(pWriter->WriteFrame(PackedPicture(64, 48, pixels.data())).Ok());
    }
    EXPECT_TRUE(pWriter->Finish().Ok());
    const std::string strPath = Path("named.avi");
    ASSERT_EQ(linkat(AT_FDCWD, strFdPath.c_str(), AT_FDCWD, strPath.c_str(), AT_SYMLINK_FOLLOW), 0)
        << strerror(errno);
    close(fd);
    EXPECT_EQ(Probe(strPath, "stream=codec_name,width,height,nb_frames"), "ffv1,64,48,4\n");
}

// A writer dropped without Finish still completes its file.
TEST_F(AviWriterTest, DroppedWriterCompletesTheFile) {
    const std::string strPath = Path("dropped.avi");
    {
        auto pWriter = Create(strPath, 25.0, Codec("mjpeg"));
        ASSERT_TRUE(pWriter);
        std::vector<uint8_t> pixels(32 * 32 * 3, 90);
        EXPECT_TRUE(pWriter->WriteFrame(PackedPicture(32, 32, pixels.data())).Ok());
        EXPECT_TRUE(pWriter->WriteFrame(PackedPicture(32, 32, pixels.data())).Ok());
    }
    EXPECT_EQ(Probe(strPath, "stream=codec_name,nb_frames"), "mjpeg,2\n");
}

// The writer reads nothing past the pixels it is given: the frame ends exactly where an
// inaccessible page begins, as a frame buffer may.
TEST_F(AviWriterTest, ReadsNothingPastTheFrame) {
    const int nWidth = 1280, nHeight = 720;
    const size_t nBytes = static_cast<size_t>(nWidth) * nHeight * 3;
    const size_t nPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t nMapped = (nBytes + nPage - 1) / nPage * nPage + nPage;
    void* pMap = mmap(nullptr, nMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pMap, MAP_FAILED);
    uint8_t* pGuard = static_cast<uint8_t*>(pMap) + nMapped - nPage;
    ASSERT_EQ(mprotect(pGuard, nPage, PROT_NONE), 0);
    uint8_t* pPixels = pGuard - nBytes;
    std::memset(pPixels, 90, nBytes);
    for (const char* pszCodec : {"mjpeg", "ffv1", "uncompressed"}) {
        auto pWriter = Create(Path("guard.avi"), 25.0, Codec(pszCodec));
        ASSERT_TRUE(pWriter);
        EXPECT_TRUE(pWriter->WriteFrame(PackedPicture(nWidth, nHeight, pPixels)).Ok()) << pszCodec;
        EXPECT_TRUE(pWriter->Finish().Ok()) << pszCodec;
    }
    munmap(pMap, nMapped);
}

}  // namespace
