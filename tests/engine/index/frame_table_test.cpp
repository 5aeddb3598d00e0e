// The frame index read from a container's own frame table is the one a scan of every
// packet gives, frame for frame, on every kind of file; where the table is missing or
// cannot be trusted the stream is scanned.
#include <gtest/gtest.h>

#include "engine/index/CodedKeyFrames.h"
#include "engine/index/ContainerTable.h"
#include "engine/index/SFrameIndex.h"
#include "engine/index/SKeptIndex.h"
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

const std::vector<std::string> kMjpeg = {"-c:v", "mjpeg", "-q:v", "5"};
const std::vector<std::string> kMpeg2Intra = {"-c:v", "mpeg2video", "-g",       "1",
                                              "-q:v", "2",          "-pix_fmt", "yuv422p"};
const std::vector<std::string> kX264 = {"-c:v", "libx264", "-preset", "veryfast", "-g",
                                        "12",   "-bf",     "3",       "-pix_fmt", "yuv420p"};

// A copy of a clip made with more ffmpeg options (stream copied unless they say else).
std::string Remade(const std::string& clip, const std::string& tag,
                   const std::vector<std::string>& inputArgs,
                   const std::vector<std::string>& outputArgs) {
    const std::string out =
        MakeTempDir("frame-table") + "/" + tag + fs::path(clip).extension().string();
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
    argv.insert(argv.end(), inputArgs.begin(), inputArgs.end());
    argv.insert(argv.end(), {"-i", clip});
    argv.insert(argv.end(), outputArgs.begin(), outputArgs.end());
    argv.push_back(out);
    if (RunProgram(argv) != 0) {
        throw std::runtime_error("ffmpeg could not make " + out);
    }
    return out;
}

// An MXF file ending where its footer partition begins, as one still being written.
std::string WithoutFooter(const std::string& clip) {
    const std::string out = CopyClip(clip, "frame-table-growing", "growing.mxf");
    std::ifstream file(out, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    const std::string footerKey = "\x06\x0e\x2b\x34\x02\x05\x01\x01\x0d\x01\x02\x01\x01\x04";
    const size_t at = bytes.rfind(footerKey);
    if (at == std::string::npos) {
        throw std::runtime_error(clip + " has no footer partition");
    }
    fs::resize_file(out, at);
    return out;
}

// An MXF file whose index segment's element delta array claims more entries than it holds.
std::string WithDamagedIndex(const std::string& clip) {
    const std::string out = CopyClip(clip, "frame-table-damaged", "damaged.mxf");
    std::fstream file(out, std::ios::in | std::ios::out | std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    const size_t segment = bytes.rfind("\x06\x0e\x2b\x34\x02\x53\x01\x01\x0d\x01\x02\x01\x01\x10");
    const size_t deltas = bytes.find("\x3f\x09", segment);
    if (segment == std::string::npos || deltas == std::string::npos) {
        throw std::runtime_error(clip + " has no element deltas");
    }
    file.seekp(static_cast<std::streamoff>(deltas + 4));
    file.write("\x7f\xff\xff\xff", 4);
    return out;
}

SClipSpec MxfDnxhdClip() {
    SClipSpec spec =
        Clip("mxf", {"-c:v", "dnxhd", "-profile:v", "dnxhr_sq", "-pix_fmt", "yuv422p"}, 20);
    spec.width = 256;  // the smallest DNxHR picture
    spec.height = 120;
    return spec;
}

SClipSpec WithAudio(SClipSpec spec) {
    spec.audio = true;
    return spec;
}

struct STableCase {
    const char* m_pszName;
    std::function<std::string()> m_make;
    bool m_bFromTable;  // the container's table is complete and sound
};

void PrintTo(const STableCase& c, std::ostream* os) {
    *os << c.m_pszName;
}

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
         return MakeClip(Clip("mov", {"-c:v", "mjpeg", "-movflags", "frag_keyframe+empty_moov"}));
     },
     false},
    {"mp4_h264_bframes", [] { return MakeClip(Mp4H264Clip()); }, true},
    {"mov_h264_bframes", [] { return MakeClip(Clip("mov", kX264)); }, true},
    {"mp4_h264_cut",  // an edit list that drops the pictures before the cut
     [] {
         return Remade(MakeClip(Mp4H264Clip()), "cut", {"-ss", "0.5"}, {"-c", "copy"});
     },
     true},
    {"mp4_h264_late_start",  // an empty edit first
     [] {
         return Remade(MakeClip(Mp4H264Clip()), "late", {"-itsoffset", "0.3"}, {"-c", "copy"});
     },
     true},
    {"mp4_h264_negative_offsets",  // version 1 ctts
     [] {
         return Remade(MakeClip(Mp4H264Clip()), "negative", {},
                       {"-c", "copy", "-movflags", "negative_cts_offsets"});
     },
     true},
    {"mp4_h264_rotated",
     [] {
         return Remade(MakeClip(Mp4H264Clip()), "rotated", {},
                       {"-c", "copy", "-metadata:s:v:0", "rotate=90"});
     },
     true},
    {"mp4_h264_vfr",
     [] {
         std::vector<std::string> args = {"-vf", kGap, "-fps_mode", "vfr"};
         args.insert(args.end(), kX264.begin(), kX264.end());
         return Remade(MakeClip(Clip("mp4", kMjpeg)), "vfr", {}, args);
     },
     true},
    {"mp4_h264_audio",
     [] {
         SClipSpec spec = Mp4H264Clip();
         spec.audio = true;
         return MakeClip(spec);
     },
     true},
    {"mp4_hevc_bframes",
     [] {
         return MakeClip(
             Clip("mp4", {"-c:v", "libx265", "-x265-params", "log-level=error:bframes=4:keyint=20",
                          "-pix_fmt", "yuv420p"}));
     },
     true},
    {"mov_mpeg2_long_gop",
     [] {
         return MakeClip(Clip("mov", {"-c:v", "mpeg2video", "-q:v", "4", "-g", "12", "-bf", "2"}));
     },
     true},
    {"mp4_mpeg4_bframes",
     [] {
         return MakeClip(Clip("mp4", {"-c:v", "mpeg4", "-q:v", "4", "-g", "12", "-bf", "2"}));
     },
     true},
    // Key frames that are not IDR pictures: FFmpeg's parser, not the table, says which.
    {"mp4_h264_open_gop",
     [] {
         return MakeClip(Clip("mp4", {"-c:v", "libx264", "-preset", "veryfast", "-g", "12", "-bf",
                                      "3", "-x264-params", "open-gop=1", "-pix_fmt", "yuv420p"}));
     },
     false},
    // One reference frame: the parser takes any intra picture for a key frame.
    {"mp4_h264_one_reference",
     [] {
         return MakeClip(Clip("mp4", {"-c:v", "libx264", "-preset", "veryfast", "-g", "12", "-bf",
                                      "0", "-refs", "1", "-pix_fmt", "yuv420p"}));
     },
     false},
    {"mp4_h264_fragmented",
     [] {
         std::vector<std::string> args = kX264;
         args.insert(args.end(), {"-movflags", "frag_keyframe+empty_moov"});
         return MakeClip(Clip("mp4", args));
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
    {"mxf_mpeg2", [] { return MakeClip(MxfMpeg2Clip(160, 96)); }, true},
    {"mxf_mpeg2_intra_422", [] { return MakeClip(Clip("mxf", kMpeg2Intra)); }, true},
    {"mxf_mpeg2_intra_audio", [] { return MakeClip(WithAudio(Clip("mxf", kMpeg2Intra))); }, true},
    {"mxf_mpeg2_intra_odd_size",
     [] {
         SClipSpec spec = Clip("mxf", kMpeg2Intra, 20);
         spec.width = 322;  // no whole macroblock at the right and bottom
         spec.height = 182;
         return MakeClip(spec);
     },
     true},
    {"mxf_mpeg2_bframes",
     [] {
         return MakeClip(Clip("mxf", {"-c:v", "mpeg2video", "-bf", "2", "-g", "12", "-q:v", "2",
                                      "-pix_fmt", "yuv422p"}));
     },
     true},
    {"mxf_dnxhd", [] { return MakeClip(MxfDnxhdClip()); }, true},
    {"mxf_cut_short",
     [] { return CutShortCopy(MakeClip(Clip("mxf", kMpeg2Intra)), "frame-table-cut", 0.6); },
     false},
    {"mxf_without_footer", [] { return WithoutFooter(MakeClip(Clip("mxf", kMpeg2Intra))); }, false},
    {"mxf_damaged_index", [] { return WithDamagedIndex(MakeClip(Clip("mxf", kMpeg2Intra))); },
     false},
    // Its index is in the header (constant edit unit size), whole whatever is cut.
    {"mxf_dnxhd_cut_short",
     [] { return CutShortCopy(MakeClip(MxfDnxhdClip()), "frame-table-cut", 0.6); }, false},
    {"mkv_h264", [] { return MakeClip(MkvH264Clip()); }, false},
    {"ts_h264",
     [] {
         return MakeClip(Clip(
             "ts", {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-pix_fmt", "yuv420p"}));
     },
     false},
};

class FrameTable : public testing::TestWithParam<STableCase> {};

TEST_P(FrameTable, GivesTheIndexAScanGives) {
    const std::string path = GetParam().m_make();
    auto built = IndexOfVideo(path, false, false);  // nothing an earlier test kept
    auto scanned = IndexOfVideo(path, true);
    ASSERT_TRUE(built && scanned);
    EXPECT_EQ(built->Origin(), GetParam().m_bFromTable ? EOrigin::Table : EOrigin::Scan);
    ExpectSameIndex(*built, *scanned);
    // And both hold the frames the ffmpeg libraries decode, not just what we agree on.
    EXPECT_EQ(built->Count(), FfprobeDecodedFrames(path));
}

// The packets of the stream as av_read_frame gives them, kept as a scan keeps them.
SPacketList ReadPackets(AVFormatContext* format, int stream) {
    SPacketList list;
    bool seenKey = false;
    const AVCodecID codec = format->streams[stream]->codecpar->codec_id;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream) {
            KeepPacket(&list,
                       {packet->pts, packet->dts, packet->pos, StartsKeyFrame(codec, packet), false,
                        false, packet->size},
                       (packet->flags & AV_PKT_FLAG_DISCARD) != 0, &seenKey);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return list;
}

// Packet for packet, what the demuxer then reads from the same file: times, positions, key
// flags, sizes and the packets the edit list drops.
TEST_P(FrameTable, GivesThePacketsTheDemuxerReads) {
    const std::string path = GetParam().m_make();
    int stream = 0;
    auto file = OpenFirstVideo(path, &stream);
    ASSERT_TRUE(file);
    SPacketList table;
    ASSERT_EQ(ReadContainerTable(file->Context(), stream, &table), GetParam().m_bFromTable);
    if (!GetParam().m_bFromTable) {
        return;
    }
    const SPacketList read = ReadPackets(file->Context(), stream);
    EXPECT_EQ(table.bAnyDiscard, read.bAnyDiscard);
    ASSERT_EQ(table.packets.size(), read.packets.size());
    for (size_t i = 0; i < read.packets.size(); ++i) {
        const SPacketRecord& a = table.packets[i];
        const SPacketRecord& b = read.packets[i];
        // MXF tables leave the sizes out (-1).
        const int32_t bytes =
            a.nBytes < 0 && std::string(GetParam().m_pszName).find("mxf") != std::string::npos
                ? -1
                : b.nBytes;
        ASSERT_EQ(std::make_tuple(a.llPts, a.llDts, a.llPos, a.bKey, a.bDropped, a.nBytes),
                  std::make_tuple(b.llPts, b.llDts, b.llPos, b.bKey, b.bDropped, bytes))
            << "packet " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, FrameTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<STableCase>& info) {
                             return info.param.m_pszName;
                         });

}  // namespace
