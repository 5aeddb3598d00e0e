// The frame index read from a container's own frame table is the one a scan of every
// packet gives, frame for frame, on every kind of file; where the table is missing or
// cannot be trusted the stream is scanned.
#include <gtest/gtest.h>

#include "engine/source/SFrameIndex.h"
#include "engine/source/SKeptIndex.h"
#include "tests/common/TestClips.h"
#include "tests/engine/support/AviWithoutIndex.h"
#include "tests/engine/support/SameIndex.h"

namespace {

namespace fs = std::filesystem;
using EOrigin = SFrameIndex::EOrigin;

SClipSpec Clip(const std::string& ext, const std::vector<std::string>& codec, int frames = 40) {
    SClipSpec spec;
    spec.ext = ext;
    spec.codecArgs = codec;
    spec.frames = frames;
    spec.width = 160;
    spec.height = 96;
    return spec;
}

// Every MJPEG frame is a key frame and none are reordered, so packet order is display order.
const std::vector<std::string> kMjpeg = {"-c:v", "mjpeg", "-q:v", "5"};

// A copy of a clip made with more ffmpeg options (stream copied unless they say else).
std::string Remade(const std::string& clip, const std::string& tag,
                   const std::vector<std::string>& inputArgs,
                   const std::vector<std::string>& outputArgs) {
    // The extension is kept because ffmpeg picks the output container by it.
    const std::string out =
        MakeTempDir("frame-table") + "/" + tag + fs::path(clip).extension().string();
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
    // ffmpeg applies options to the next file named, so the input options must stand before -i and
    // the output options after it. The same -ss seeks in the input in one place and trims the
    // output in the other.
    argv.insert(argv.end(), inputArgs.begin(), inputArgs.end());
    argv.insert(argv.end(), {"-i", clip});
    argv.insert(argv.end(), outputArgs.begin(), outputArgs.end());
    argv.push_back(out);
    if (RunProgram(argv) != 0) {
        throw std::runtime_error("ffmpeg could not make " + out);
    }
    return out;
}

struct STableCase {
    const char* m_pszName;
    // Run inside the test, so a clip is made only when its case runs and a failure in ffmpeg
    // counts against that case alone.
    std::function<std::string()> m_make;
    bool m_bFromTable;  // the container's table is complete and sound
};

// gtest finds this by its name and prints the case with it instead of dumping the struct's bytes.
void PrintTo(const STableCase& c, std::ostream* os) {
    *os << c.m_pszName;
}

// Moves frame 10 and all later ones 0.36 s back. At 40 ms a frame, frame 9 stays at 0.36 s and
// frame 10 goes from 0.40 to 0.76 s. The backslash keeps the filter parser from taking the comma
// as the end of the filter.
const std::string kGap = "setpts=PTS+gte(N\\,10)*0.36/TB";

const STableCase kCases[] = {
    {"mov_mjpeg", [] { return MakeClip(Clip("mov", kMjpeg)); }, true},
    {"mov_rawvideo",
     [] {
         return MakeClip(Clip("mov", {"-c:v", "rawvideo", "-pix_fmt", "uyvy422"}, 12));
     },
     true},
    {"mov_vfr",
     [] {
         // A filter needs decoded frames, so the clip is encoded again; vfr keeps the gap instead
         // of filling it with repeated frames.
         return Remade(MakeClip(Clip("mov", kMjpeg)), "vfr", {},
                       {"-vf", kGap, "-fps_mode", "vfr", "-c:v", "mjpeg"});
     },
     true},
    {"mov_edit_list_offset",
     [] {
         return Remade(MakeClip(Clip("mov", kMjpeg)), "offset", {},
                       {"-c", "copy", "-output_ts_offset", "0.4"});
     },
     true},
    {"mov_fragmented",
     [] {
         // empty_moov writes a header that lists no frames; they are described in the fragments
         // after it, so there is no complete table up front.
         return MakeClip(Clip("mov", {"-c:v", "mjpeg", "-movflags", "frag_keyframe+empty_moov"}));
     },
     false},
    {"mp4_h264_bframes", [] { return MakeClip(Mp4H264Clip()); }, false},
    {"mp4_h264_cut",
     [] {
         // A stream copy can begin only at a key frame, so the file may hold packets from before
         // the 0.5 s asked for.
         return Remade(MakeClip(Mp4H264Clip()), "cut", {"-ss", "0.5"}, {"-c", "copy"});
     },
     false},
    {"avi_mjpeg", [] { return MakeClip(AviMjpegClip(40)); }, true},
    {"avi_ffv1", [] { return MakeClip(AviFfv1Clip(40)); }, true},
    {"avi_vfr",
     [] {
         return Remade(MakeClip(AviMjpegClip(40)), "vfr", {},
                       {"-vf", kGap, "-fps_mode", "passthrough", "-c:v", "mjpeg"});
     },
     false},  // the gap is empty chunks, which the index leaves out
    {"avi_without_index", [] { return WithoutIndex(MakeClip(AviMjpegClip(40))); }, false},
    {"avi_xvid_bframes", [] { return MakeClip(AviXvidClip()); }, false},
    {"mxf_mpeg2", [] { return MakeClip(MxfMpeg2Clip(160, 96)); }, false},
    {"mkv_h264", [] { return MakeClip(MkvH264Clip()); }, false},
    {"ts_h264",
     [] {
         // The ultrafast preset turns B-frames off; -bf 2 brings them back. A transport stream
         // carries no frame table at all.
         return MakeClip(Clip(
             "ts", {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-pix_fmt", "yuv420p"}));
     },
     false},
};

class FrameTable : public testing::TestWithParam<STableCase> {
protected:
    // A kept index would otherwise be able to answer in place of the table or the scan. The switch
    // is static, so TearDown must turn it on again for later tests.
    void SetUp() override { SKeptIndex::SetEnabled(false); }
    void TearDown() override { SKeptIndex::SetEnabled(true); }
};

TEST_P(FrameTable, GivesTheIndexAScanGives) {
    const std::string path = GetParam().m_make();
    // The flag forces a scan: false lets the table be used where it will do, true gives the
    // reference.
    auto built = IndexOfVideo(path, false);
    auto scanned = IndexOfVideo(path, true);
    ASSERT_TRUE(built && scanned);
    // Equal indexes alone would not show that the table was read, since a fallback to scanning
    // gives the same frames.
    EXPECT_EQ(built->Origin(), GetParam().m_bFromTable ? EOrigin::Table : EOrigin::Scan);
    ExpectSameIndex(*built, *scanned);
}

INSTANTIATE_TEST_SUITE_P(Containers, FrameTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<STableCase>& info) {
                             return info.param.m_pszName;
                         });

}  // namespace
