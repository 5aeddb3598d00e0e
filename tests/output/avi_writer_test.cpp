// The AVI writer's stream header, declared format, positions, compression choice and failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "output/SAviWriter.h"
#include "tests/common/TestClips.h"

namespace {

// The chooser the next writer is made with, as a run would hand it over.
SCompressionChooser s_chooser;
void UseChooser(SCompressionChooser chooser) {
    s_chooser = std::move(chooser);
}

namespace fs = std::filesystem;

class AviWriterTest : public testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("molvane_avi_writer_" + std::to_string(getpid()) + "_" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
        UseChooser(nullptr);
    }
    void TearDown() override {
        UseChooser(nullptr);
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    std::string Path(const char* pszName) const { return (m_dir / pszName).string(); }

    fs::path m_dir;
};

TEST_F(AviWriterTest, DeclaresHeaderAndWritesFramesAtPositionsInOrder) {
    int nAsked = 0;
    UseChooser(
        [&](const std::vector<SAviCodecInfo>& codecs, int nWidth, int nHeight, SCompressOptions&) {
            ++nAsked;
            EXPECT_FALSE(codecs.empty());
            EXPECT_EQ(nWidth, 8);
            EXPECT_EQ(nHeight, 2);
            return false;  // cancelled: zeroed options, uncompressed full frames
        });
    const std::string strPath = Path("small.avi");
    auto* pWriter = new SAviWriter(strPath.c_str(), 25.0, s_chooser);
    std::vector<uint8_t> pixels(48, 7);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(pWriter->WritePixels(8, 2, pixels.data()));
    }
    EXPECT_EQ(pWriter->m_nFrames, 3);
    EXPECT_EQ(nAsked, 1);

    const SAviHandles& handles = *pWriter->m_pHandles;
    const SAviStreamInfo& info = AviStreamInfo(handles.m_pStream);
    EXPECT_EQ(info.fccType, AviFourCc('v', 'i', 'd', 's'));
    EXPECT_EQ(info.dwScale, 40000u);
    EXPECT_EQ(info.dwRate, 1000000u);
    EXPECT_EQ(info.dwSuggestedBufferSize, 96u);
    EXPECT_EQ(info.dwQuality, -1);
    EXPECT_EQ(info.rcFrame.right, 8);
    EXPECT_EQ(info.rcFrame.bottom, 2);
    const SAviBitmapHeader& bih = handles.m_bmi.bmiHeader;
    EXPECT_EQ(bih.biSize, 40u);
    EXPECT_EQ(bih.biWidth, 8);
    EXPECT_EQ(bih.biHeight, 2);
    EXPECT_EQ(bih.biBitCount, 24);
    EXPECT_EQ(bih.biCompression, kBiRgb);
    EXPECT_EQ(bih.biSizeImage, 48u);
    const SAviStreamStats stats = AviStreamStats(handles.m_pCompressed);
    EXPECT_EQ(stats.m_llSamples, 3);
    EXPECT_EQ(stats.m_nLastBytesIn, 48);
    EXPECT_EQ(stats.m_llBytesIn, 144);

    std::string strError;
    EXPECT_TRUE(pWriter->Close(&strError));
    EXPECT_EQ(strError, "");
    std::string strPts, strStream;
    EXPECT_EQ(RunProgram({"ffprobe", "-v", "error", "-show_entries", "packet=pts", "-of", "csv=p=0",
                          strPath},
                         &strPts),
              0);
    EXPECT_EQ(strPts, "0\n1\n2\n");
    EXPECT_EQ(RunProgram({"ffprobe", "-v", "error", "-show_entries",
                          "stream=codec_name,r_frame_rate", "-of", "csv=p=0", strPath},
                         &strStream),
              0);
    EXPECT_EQ(strStream, "rawvideo,25/1\n");
}

TEST_F(AviWriterTest, RateIsTruncatedOver40000) {
    const struct {
        double dRate;
        uint32_t nRate;
    } cases[] = {{25.0, 1000000u}, {30000.0 / 1001.0, 1198801u}, {0.00001, 0u}};
    std::vector<uint8_t> pixels(48);
    for (const auto& c : cases) {
        auto* pWriter = new SAviWriter(Path("rate.avi").c_str(), c.dRate, s_chooser);
        pWriter->WritePixels(8, 2, pixels.data());
        SAviStream* pStream = pWriter->m_pHandles->m_pStream;
        if (c.nRate == 0) {
            EXPECT_EQ(pStream, nullptr) << c.dRate;  // a rate of 0/40000 makes no stream
        } else {
            ASSERT_NE(pStream, nullptr) << c.dRate;
            EXPECT_EQ(AviStreamInfo(pStream).dwRate, c.nRate);
        }
        pWriter->Close();
    }
}

// The stream cannot be made (no usable rate), or the chosen codec does not exist.
TEST_F(AviWriterTest, WriterWithoutStreamRefusesEveryFrame) {
    const struct {
        double dRate;
        const char* pszCodec;
        const char* pszReason;
        bool bStreamMade;
    } cases[] = {{0.0, "", "frame rate", false}, {25.0, "no-such-codec", "no-such-codec", true}};
    for (const auto& c : cases) {
        UseChooser([&](const std::vector<SAviCodecInfo>&, int, int, SCompressOptions& options) {
            options.m_strCodec = c.pszCodec;
            return true;
        });
        const std::string strPath = Path("refused.avi");
        auto* pWriter = new SAviWriter(strPath.c_str(), c.dRate, s_chooser);
        std::vector<uint8_t> pixels(48);
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(pWriter->WritePixels(8, 2, pixels.data()));
        }
        EXPECT_EQ(pWriter->m_nFrames, 3);
        EXPECT_EQ(pWriter->m_pHandles->m_pStream != nullptr, c.bStreamMade);
        EXPECT_EQ(pWriter->m_pHandles->m_pCompressed, nullptr);
        EXPECT_NE(pWriter->FirstError().find(c.pszReason), std::string::npos)
            << pWriter->FirstError();
        EXPECT_NE(pWriter->FirstError().find(strPath), std::string::npos);
        EXPECT_FALSE(pWriter->Close());  // nothing playable was written
    }
}

TEST_F(AviWriterTest, MissingFolderThrowsTheErrorText) {
    const std::string strPath = Path("no-such-folder/x.avi");
    try {
        new SAviWriter(strPath.c_str(), 25.0, s_chooser);
        FAIL() << "no exception";
    } catch (const char* pszError) {
        EXPECT_STREQ(pszError, "error in AVI file");
    }
}

TEST_F(AviWriterTest, FullDiskFailsFramesAndCloseWithTheReason) {
    auto* pWriter = new SAviWriter("/dev/full", 25.0, s_chooser);
    std::vector<uint8_t> pixels(64 * 64 * 3, 200);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(pWriter->WritePixels(64, 64, pixels.data())) << i;
    }
    EXPECT_NE(pWriter->FirstError().find("No space left on device"), std::string::npos)
        << pWriter->FirstError();
    EXPECT_NE(pWriter->FirstError().find("/dev/full"), std::string::npos);
    EXPECT_FALSE(pWriter->Close());
}

TEST_F(AviWriterTest, FrameOfAnotherSizeIsRefused) {
    auto* pWriter = new SAviWriter(Path("sizes.avi").c_str(), 25.0, s_chooser);
    std::vector<uint8_t> pixels(48);
    EXPECT_TRUE(pWriter->WritePixels(8, 2, pixels.data()));
    EXPECT_FALSE(pWriter->WritePixels(16, 1, pixels.data()));
    EXPECT_TRUE(pWriter->WritePixels(8, 2, pixels.data()));
    EXPECT_EQ(pWriter->m_nFrames, 3);
    EXPECT_NE(pWriter->FirstError().find("16 x 1"), std::string::npos) << pWriter->FirstError();
    EXPECT_TRUE(pWriter->Close());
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
        UseChooser([&](const std::vector<SAviCodecInfo>&, int, int, SCompressOptions& options) {
            options.m_strCodec = pszCodec;
            return true;
        });
        auto* pWriter = new SAviWriter(Path("guard.avi").c_str(), 25.0, s_chooser);
        EXPECT_TRUE(pWriter->WritePixels(nWidth, nHeight, pPixels)) << pszCodec;
        EXPECT_TRUE(pWriter->Close()) << pszCodec;
    }
    munmap(pMap, nMapped);
}

}  // namespace
