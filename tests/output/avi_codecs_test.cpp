// Every offered codec writes an AVI file that libavformat and ffprobe read back with the right
// frame count, size and rate, upright and unskewed; lossless codecs give back every byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "output/SAviWriter.h"
#include "tests/common/TestClips.h"

namespace {

namespace fs = std::filesystem;

// Encoders' progress notes would bury the test output.
const int g_nQuiet = (av_log_set_level(AV_LOG_ERROR), 0);

// What a reader finds in the file: frames as upright BGR24 rows of width * 3 bytes.
struct SReadBack {
    int m_nWidth = 0;
    int m_nHeight = 0;
    // The count the container states, kept apart from m_frames.size(), which is what really
    // decoded; the tests compare both with the number written.
    int64_t m_llDeclaredFrames = 0;
    AVRational m_timeBase{0, 1};
    std::vector<std::vector<uint8_t>> m_frames;
    // Indexes into m_frames, in rising order.
    std::vector<int64_t> m_keyFrames;  // positions of the key frames
};

// Appends one decoded frame to back.m_frames. It returns void because ASSERT_NE needs that; a
// failed assertion leaves only this function, so the caller goes on and the frame is missing from
// the count.
void Convert(AVFrame* pFrame, SReadBack& back) {
    // Source and target sizes are equal, so only the pixel format changes, with subsampled chroma
    // scaled up to full size.
    SwsContext* pSws =
        sws_getContext(pFrame->width, pFrame->height, static_cast<AVPixelFormat>(pFrame->format),
                       pFrame->width, pFrame->height, AV_PIX_FMT_BGR24,
                       SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    ASSERT_NE(pSws, nullptr);
    std::vector<uint8_t> pixels(static_cast<size_t>(pFrame->width) * pFrame->height * 3);
    uint8_t* dst[4] = {pixels.data()};
    int dstStride[4] = {pFrame->width * 3};
    // The decoder's own line sizes are passed on because its rows may be padded or stored
    // bottom-up with a negative stride; the output rows are packed and upright.
    sws_scale(pSws, pFrame->data, pFrame->linesize, 0, pFrame->height, dst, dstStride);
    sws_freeContext(pSws);
    back.m_frames.push_back(std::move(pixels));
}

// Decodes the whole file through libavformat and libavcodec. Checks in here are EXPECT because the
// function returns a value; if the file does not open, the default SReadBack with no frames goes
// back and the callers' frame counts fail.
SReadBack ReadBack(const std::string& strPath) {
    SReadBack back;
    AVFormatContext* pFormat = nullptr;
    EXPECT_EQ(avformat_open_input(&pFormat, strPath.c_str(), nullptr, nullptr), 0);
    if (!pFormat) {
        return back;
    }
    EXPECT_GE(avformat_find_stream_info(pFormat, nullptr), 0);
    EXPECT_EQ(pFormat->nb_streams, 1u);
    AVStream* pStream = pFormat->streams[0];
    back.m_nWidth = pStream->codecpar->width;
    back.m_nHeight = pStream->codecpar->height;
    back.m_llDeclaredFrames = pStream->nb_frames;
    back.m_timeBase = pStream->time_base;
    const AVCodec* pCodec = avcodec_find_decoder(pStream->codecpar->codec_id);
    AVCodecContext* pDecoder = avcodec_alloc_context3(pCodec);
    avcodec_parameters_to_context(pDecoder, pStream->codecpar);
    EXPECT_EQ(avcodec_open2(pDecoder, pCodec, nullptr), 0);
    AVPacket* pPacket = av_packet_alloc();
    AVFrame* pFrame = av_frame_alloc();
    bool bEnd = false;
    while (!bEnd) {
        // A read error ends the loop just as the end of the file does; frames lost that way show
        // up in the count.
        bEnd = av_read_frame(pFormat, pPacket) < 0;
        // A null packet at the end puts the decoder into draining mode, so that frames it still
        // holds back come out in the last round.
        avcodec_send_packet(pDecoder, bEnd ? nullptr : pPacket);
        av_packet_unref(pPacket);
        // Taken until nothing is left, since one packet need not give exactly one frame and a
        // decoder with pending output may refuse the next packet.
        while (avcodec_receive_frame(pDecoder, pFrame) == 0) {
            if (pFrame->key_frame) {
                // Has to run before Convert appends the frame: the current size is then this
                // frame's index, 0 for the first.
                back.m_keyFrames.push_back(static_cast<int64_t>(back.m_frames.size()));
            }
            Convert(pFrame, back);
        }
    }
    av_frame_free(&pFrame);
    av_packet_free(&pPacket);
    avcodec_free_context(&pDecoder);
    avformat_close_input(&pFormat);
    return back;
}

// A BGR24 frame as the frame source hands it over, top row first. Lossless codecs get noise
// (every byte matters); lossy ones smooth ramps: blue grows to the right, green towards the
// bottom of the picture, red with the frame index, so that a flipped, skewed or mixed-up
// frame shows.
std::vector<uint8_t> MakeFrame(int nWidth, int nHeight, int nFrame, bool bNoise) {
    std::vector<uint8_t> pixels(static_cast<size_t>(nWidth) * nHeight * 3);
    for (int y = 0; y < nHeight; ++y) {
        for (int x = 0; x < nWidth; ++x) {
            uint8_t* p = &pixels[(static_cast<size_t>(y) * nWidth + x) * 3];
            if (bNoise) {
                // The unsigned products wrap by definition, so the noise depends only on position
                // and frame index. Tests can therefore call MakeFrame again for the expected bytes
                // instead of storing them.
                uint32_t h = (x * 73856093u) ^ (y * 19349663u) ^ (nFrame * 83492791u);
                h = (h ^ (h >> 13)) * 0x5bd1e995u;
                p[0] = h & 255;
                p[1] = (h >> 8) & 255;
                p[2] = (h >> 16) & 255;
            } else {
                // The ramp stays within a byte at any width: at width 64 the last column gives 16
                // + 63 * 220 / 64 = 232.
                p[0] = static_cast<uint8_t>(16 + x * 220 / nWidth);
                p[1] = static_cast<uint8_t>(16 + y * 220 / nHeight);
                // Fits a byte up to frame 10 (240). The longest smooth clip here has 9 frames and
                // ends at 200.
                p[2] = static_cast<uint8_t>(40 + nFrame * 20);
            }
        }
    }
    return pixels;
}

// Mean absolute difference between a frame written and the one read back.
double MeanError(const std::vector<uint8_t>& written, const std::vector<uint8_t>& read) {
    double dSum = 0;
    // The read frame must be at least as long as the written one. The result is 0.0 only if every
    // byte agrees.
    for (size_t i = 0; i < written.size(); ++i) {
        dSum += std::abs(written[i] - read[i]);
    }
    return dSum / static_cast<double>(written.size());
}

class AviCodecsTest : public testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep test processes running side by side out of each other's
        // folders.
        m_dir = fs::temp_directory_path() /
                ("molvane_avi_codecs_" + std::to_string(getpid()) + "_" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // Writes nFrames frames with the given options and returns the file's path.
    std::string Write(const SCompressOptions& options, int nWidth, int nHeight, double dRate,
                      int nFrames, bool bNoise) {
        // Stands in for the user's choice: it ignores the offered list and the frame size, copies
        // the captured options and returns true to accept them.
        const SCompressionChooser chooser = [options](const std::vector<SAviCodecInfo>&, int, int,
                                                      SCompressOptions& chosen) {
            chosen = options;
            return true;
        };
        // Only codec and width go into the name, so a later Write with the same two reuses the
        // path, as 2x2 and 2x64 do. Read or measure a file before writing the next.
        const std::string strPath =
            (m_dir / (options.m_strCodec + "_" + std::to_string(nWidth) + ".avi")).string();
        SAviResult result;
        auto pWriter = SAviWriter::Create(strPath, dRate, chooser, result);
        if (!pWriter) {
            ADD_FAILURE() << result.m_strMessage;
            return strPath;
        }
        for (int i = 0; i < nFrames; ++i) {
            // The vector from MakeFrame is a temporary that lives until the end of this statement,
            // so the pixel pointer is valid only during the WriteFrame call.
            result = pWriter->WriteFrame(
                PackedPicture(nWidth, nHeight, MakeFrame(nWidth, nHeight, i, bNoise).data()));
            EXPECT_TRUE(result.Ok()) << result.m_strMessage;
        }
        result = pWriter->Finish();
        EXPECT_TRUE(result.Ok()) << result.m_strMessage;
        return strPath;
    }

    fs::path m_dir;
};

TEST_F(AviCodecsTest, OffersTheExpectedCodecs) {
    std::vector<std::string> names;
    for (const SAviCodecInfo& codec : ListAviCodecs()) {
        names.push_back(codec.m_strName);
        EXPECT_FALSE(codec.m_bLossless && codec.m_bHasQuality) << codec.m_strName;
    }
    for (const char* pszName : {"uncompressed", "ffv1", "huffyuv", "mjpeg", "mpeg4"}) {
        // Only these five are required; further codecs in the list are accepted.
        EXPECT_NE(std::find(names.begin(), names.end(), pszName), names.end()) << pszName;
    }
    EXPECT_EQ(names.front(), "uncompressed");
}

// Every offered codec, at an even size and at an odd one.
TEST_F(AviCodecsTest, EveryCodecRoundTrips) {
    const int kFrames = 6;
    for (const SAviCodecInfo& codec : ListAviCodecs()) {
        // The odd size tests row padding and halved chroma: 321 pixels take 963 bytes, which is
        // not a multiple of 4.
        for (const auto& [nWidth, nHeight] : {std::pair{64, 48}, std::pair{321, 241}}) {
            SCOPED_TRACE(codec.m_strName + " " + std::to_string(nWidth) + "x" +
                         std::to_string(nHeight));
            SCompressOptions options;
            options.m_strCodec = codec.m_strName;
            const std::string strPath =
                Write(options, nWidth, nHeight, 25.0, kFrames, codec.m_bLossless);
            const SReadBack back = ReadBack(strPath);
            EXPECT_EQ(back.m_nWidth, nWidth);
            EXPECT_EQ(back.m_nHeight, nHeight);
            EXPECT_EQ(back.m_llDeclaredFrames, kFrames);
            // 25 * 40000 = 1000000. av_cmp_q compares values, so a stored 1/25 passes too.
            EXPECT_EQ(av_cmp_q(back.m_timeBase, AVRational{40000, 1000000}), 0);
            // ASSERT, because the loop below indexes m_frames up to kFrames.
            ASSERT_EQ(back.m_frames.size(), static_cast<size_t>(kFrames));
            for (int i = 0; i < kFrames; ++i) {
                const std::vector<uint8_t> written =
                    MakeFrame(nWidth, nHeight, i, codec.m_bLossless);
                const double dError = MeanError(written, back.m_frames[i]);
                if (codec.m_bLossless) {
                    EXPECT_EQ(dError, 0.0) << "frame " << i;
                } else {
                    // The limit leaves room for coding loss but not for misplaced frames: a
                    // neighbouring frame differs by 20 in red alone, a mean of about 6.7, and an
                    // upside-down one by roughly 37.
                    EXPECT_LT(dError, 4.0) << "frame " << i;
                }
            }
            std::string strStream;
            EXPECT_EQ(RunProgram(
                          {"ffprobe", "-v", "error", "-show_entries",
                           "stream=width,height,r_frame_rate,nb_frames", "-of", "csv=p=0", strPath},
                          &strStream),
                      0);
            EXPECT_EQ(strStream, std::to_string(nWidth) + "," + std::to_string(nHeight) + ",25/1," +
                                     std::to_string(kFrames) + "\n");
        }
    }
}

// Lossless codecs give back tiny and thin pictures exactly too.
TEST_F(AviCodecsTest, LosslessCodecsRoundTripTinyPictures) {
    const int kFrames = 3;
    for (const SAviCodecInfo& codec : ListAviCodecs()) {
        if (!codec.m_bLossless) {
            continue;
        }
        // Several of these have rows that are no multiple of 4 bytes, such as 3 pixels with 9
        // bytes.
        for (const auto& [nWidth, nHeight] :
             {std::pair{1, 1}, std::pair{2, 2}, std::pair{3, 2}, std::pair{2, 64}, std::pair{64, 2},
              std::pair{31, 33}, std::pair{32, 32}}) {
            SCOPED_TRACE(codec.m_strName + " " + std::to_string(nWidth) + "x" +
                         std::to_string(nHeight));
            SCompressOptions options;
            options.m_strCodec = codec.m_strName;
            const SReadBack back = ReadBack(Write(options, nWidth, nHeight, 25.0, kFrames, true));
            ASSERT_EQ(back.m_frames.size(), static_cast<size_t>(kFrames));
            for (int i = 0; i < kFrames; ++i) {
                EXPECT_EQ(MeanError(MakeFrame(nWidth, nHeight, i, true), back.m_frames[i]), 0.0)
                    << "frame " << i;
            }
        }
    }
}

// An NTSC rate does not reduce below 40000 / 1198801; MPEG-4 Part 2 cannot code such a time
// base itself.
TEST_F(AviCodecsTest, NtscRateIsKept) {
    for (const char* pszCodec : {"uncompressed", "mpeg4"}) {
        SCOPED_TRACE(pszCodec);
        SCompressOptions options;
        options.m_strCodec = pszCodec;
        // 30000 / 1001 * 40000 is about 1198801.2, and the fraction is dropped. MPEG-4 Part 2 has
        // only 16 bits for its clock resolution, far too few for 1198801.
        const std::string strPath = Write(options, 64, 48, 30000.0 / 1001.0, 3, false);
        const SReadBack back = ReadBack(strPath);
        EXPECT_EQ(av_cmp_q(back.m_timeBase, AVRational{40000, 1198801}), 0);
        EXPECT_EQ(back.m_frames.size(), 3u);
        std::string strRate;
        EXPECT_EQ(RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=avg_frame_rate",
                              "-of", "csv=p=0", strPath},
                             &strRate),
                  0);
        EXPECT_EQ(strRate, "1198801/40000\n");
    }
}

TEST_F(AviCodecsTest, KeyIntervalAndQualityAreHonoured) {
    for (const SAviCodecInfo& codec : ListAviCodecs()) {
        SCOPED_TRACE(codec.m_strName);
        if (codec.m_bHasKeyInterval && !codec.m_bLossless) {
            SCompressOptions options;
            options.m_strCodec = codec.m_strName;
            options.m_nKeyInterval = 4;
            const SReadBack back = ReadBack(Write(options, 64, 48, 25.0, 9, false));
            EXPECT_EQ(back.m_frames.size(), 9u);
            // No run of more than 4 frames without a key frame.
            std::vector<int64_t> keys = back.m_keyFrames;
            // The end of the clip acts as a last key frame, so that the frames after the final
            // real one are checked as well.
            keys.push_back(9);
            // Nine frames with gaps of at most 4 need key frames at 0, 4 and 8 or more of them,
            // plus the added 9.
            ASSERT_GE(keys.size(), 4u);
            EXPECT_EQ(keys.front(), 0);
            for (size_t i = 1; i < keys.size(); ++i) {
                EXPECT_LE(keys[i] - keys[i - 1], 4) << "after frame " << keys[i - 1];
            }
        }
        if (codec.m_bHasQuality) {
            SCompressOptions options;
            options.m_strCodec = codec.m_strName;
            options.m_nQuality = 5;
            // Noise is used although the codec is lossy, because smooth ramps would be small at
            // either quality. The size is taken at once, as the next Write goes to the same path.
            const auto nLow = fs::file_size(Write(options, 64, 48, 25.0, 3, true));
            options.m_nQuality = 100;
            options.m_strCodec = codec.m_strName;
            const auto nHigh = fs::file_size(Write(options, 64, 48, 25.0, 3, true));
            // The low-quality file must be under two thirds of the high-quality one, written
            // without a division: 60 against 100 passes as 180 < 200.
            EXPECT_LT(nLow * 3, nHigh * 2);
        }
    }
}

}  // namespace
