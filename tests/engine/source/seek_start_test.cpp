// A seek decodes from the key frame of the frame's own GOP, never from an earlier one:
// long GOPs with B-frames, whose key frames are decoded before they are shown.
#include <gtest/gtest.h>
#include "tests/engine/support/FirstVideo.h"

#include <filesystem>

#include "engine/source/SFrameConverter.h"
#include "engine/source/SFrameDecoder.h"
#include "engine/index/SFrameIndex.h"
#include "engine/media/SMediaFile.h"
#include "tests/common/TestClips.h"

namespace {

struct SSeekCase {
    const char* m_pszName;
    SClipSpec m_spec;
};

SClipSpec LongGop(const std::string& ext, const std::vector<std::string>& codec) {
    SClipSpec spec;
    spec.ext = ext;
    spec.codecArgs = codec;
    spec.codecArgs.insert(spec.codecArgs.end(),
                          {"-g", "80", "-bf", "3", "-sc_threshold", "0", "-pix_fmt", "yuv420p"});
    spec.frames = 120;
    spec.width = 160;
    spec.height = 96;
    return spec;
}

const std::vector<std::string> kH264 = {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "30"};
const std::vector<std::string> kMpeg2 = {"-c:v", "mpeg2video", "-q:v", "8"};

void PrintTo(const SSeekCase& c, std::ostream* os) {
    *os << c.m_pszName;
}

class SeekStart : public testing::TestWithParam<SSeekCase> {};

TEST_P(SeekStart, DecodesNoFrameBeforeTheKeyFrameOfTheTargetsGop) {
    int stream = 0;
    auto file = OpenFirstVideo(MakeClip(GetParam().m_spec), &stream);
    ASSERT_TRUE(file);
    std::string error;
    std::shared_ptr<const SFrameIndex> index = SFrameIndex::Build(file->Context(), stream, &error);
    ASSERT_TRUE(index) << error;
    ASSERT_TRUE(index->ByTime());
    ASSERT_EQ(index->Count(), 120);
    ASSERT_EQ(index->Keys().size(), 2u);
    auto decoder = SFrameDecoder::Open(file, stream, &error);
    ASSERT_TRUE(decoder) << error;
    decoder->UseIndex(index);
    for (const int64_t n : {119, 10, 100, 80, 79}) {
        SCOPED_TRACE(n);
        decoder->SeekFrame(n);
        ASSERT_EQ(decoder->Next(), SFrameDecoder::EResult::Frame);
        EXPECT_EQ(decoder->CurrentNumber(), n);
        const SFrameIndex::SKey& key = index->Keys()[index->KeyFor(n)];
        const int64_t first = index->FrameAt(key.llPts);
        EXPECT_LE(decoder->DecodedSinceSeek(), n - first + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, SeekStart,
                         testing::Values(SSeekCase{"mp4", LongGop("mp4", kH264)},
                                         SSeekCase{"mkv", LongGop("mkv", kH264)},
                                         SSeekCase{"mxf", LongGop("mxf", kMpeg2)},
                                         SSeekCase{"ts", LongGop("ts", kH264)}),
                         [](const testing::TestParamInfo<SSeekCase>& info) {
                             return info.param.m_pszName;
                         });

// FFV1 in AVI: the container flags every frame as a key frame, but only FFV1's own key
// frames reset its coder; decoding from any other gives pictures of earlier frames. Read
// from the AVI's table, and scanned when the file is cut short (no table).
TEST(SeekStart, FfvOneStartsOnlyAtTheKeyFramesItsHeadersName) {
    SClipSpec spec = AviFfv1Clip(30);
    spec.codecArgs.insert(spec.codecArgs.end(), {"-g", "10"});
    const std::string whole = MakeClip(spec);
    const std::string cut = CopyClip(whole, "ffv1-keys", "cut.avi");
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) * 3 / 4);
    for (const std::string& path : {whole, cut}) {
        SCOPED_TRACE(path);
        std::string error;
        auto file = SMediaFile::Open(path, &error);
        ASSERT_TRUE(file) << error;
        std::shared_ptr<const SFrameIndex> index = SFrameIndex::Build(file->Context(), 0, &error);
        ASSERT_TRUE(index) << error;
        ASSERT_GT(index->Count(), 20);
        EXPECT_EQ(index->Keys().size(), 3u);
        auto decoder = SFrameDecoder::Open(file, 0, &error);
        ASSERT_TRUE(decoder) << error;
        decoder->UseIndex(index);
        SFrameConverter converter(decoder->Width(), decoder->Height());
        std::vector<uint8_t> picture(converter.Format().Bytes());
        // Frames up to 19 are whole in both (the last of the cut one decodes only in part).
        for (const int64_t n : {5, 17, 1, 19, 10, 12, 3}) {
            SCOPED_TRACE(n);
            decoder->SeekFrame(n);
            ASSERT_EQ(decoder->Next(), SFrameDecoder::EResult::Frame);
            EXPECT_EQ(decoder->CurrentNumber(), n);
            ASSERT_TRUE(converter.Convert(decoder->CurrentFrame(), picture.data()));
            EXPECT_EQ(DecodeFrameIndex(SPicture{converter.Format(), picture.data()}), n);
        }
    }
}

// Without an index, a seek by time in such a file also starts at a real key frame: the
// demuxer, taking every packet for one, lands on the frame asked for.
TEST(SeekStart, FfvOneByTimeStartsAtARealKeyFrame) {
    SClipSpec spec = AviFfv1Clip(30);
    spec.codecArgs.insert(spec.codecArgs.end(), {"-g", "10"});
    const std::string cut = CopyClip(MakeClip(spec), "ffv1-time", "cut.avi");
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) * 3 / 4);
    std::string error;
    auto file = SMediaFile::Open(cut, &error);
    ASSERT_TRUE(file) << error;
    auto decoder = SFrameDecoder::Open(file, 0, &error);
    ASSERT_TRUE(decoder) << error;
    SFrameConverter converter(decoder->Width(), decoder->Height());
    std::vector<uint8_t> picture(converter.Format().Bytes());
    const int64_t frame = 10000000 / 25;  // 100 ns
    for (const int64_t n : {5, 17, 1, 19, 10, 12, 3}) {
        SCOPED_TRACE(n);
        decoder->Seek(n * frame, frame / 2);
        ASSERT_EQ(decoder->Next(), SFrameDecoder::EResult::Frame);
        ASSERT_TRUE(converter.Convert(decoder->CurrentFrame(), picture.data()));
        EXPECT_EQ(DecodeFrameIndex(SPicture{converter.Format(), picture.data()}), n);
    }
}

}  // namespace
