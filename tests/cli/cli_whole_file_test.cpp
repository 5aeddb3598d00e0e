// A conversion of a whole file numbers its frames as they decode, with no index read first:
// it writes the frames a run over a range (which indexes the file) writes, under the same
// numbers, on the kinds of file people bring.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/cli/CliTestUtil.h"
#include "tests/common/TestClips.h"

namespace fs = std::filesystem;

namespace {

// A file made by the ffmpeg command from args (the output's name last).
std::string Made(const std::string& name, const std::vector<std::string>& args) {
    const std::string out = MakeTempDir("whole-file-clip") + "/" + name;
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(out);
    if (RunProgram(argv) != 0) {
        throw std::runtime_error("ffmpeg could not make " + out);
    }
    return out;
}

std::string Numbered(double seconds) {
    return NumberedSource(320, 240, "25", seconds);
}

struct SWholeCase {
    const char* m_pszName;
    std::function<std::string()> m_make;
    bool m_bCut = false;  // the file starts later than the frames its pictures number
};

void PrintTo(const SWholeCase& c, std::ostream* os) {
    *os << c.m_pszName;
}

const SWholeCase kCases[] = {
    {"mkv_h264_bframes", [] { return MakeClip(MkvH264Clip()); }},
    // The B-frame delay is an edit list.
    {"mp4_h264_bframes", [] { return MakeClip(Mp4H264Clip()); }},
    // Cut inside a GOP: the edit list drops the pictures before the cut.
    {"mp4_h264_edit_list_cut",
     [] {
         return Made("cut.mp4", {"-ss", "0.5", "-i", MakeClip(Mp4H264Clip()), "-c", "copy"});
     },
     true},
    // Open GOPs cut at a key frame: the B-pictures after it are shown before it, and
    // their other reference is not in the file.
    {"ts_mpeg2_open_gop_leading",
     [] {
         const std::string whole =
             Made("whole.ts", {"-f", "lavfi", "-i", Numbered(3), "-c:v", "mpeg2video", "-g", "12",
                               "-bf", "2", "-q:v", "4"});
         return Made("cut.ts", {"-ss", "1.0", "-copyts", "-i", whole, "-c", "copy"});
     },
     true},
    {"mkv_mpeg2_open_gop_leading",
     [] {
         const std::string whole =
             Made("whole.ts", {"-f", "lavfi", "-i", Numbered(3), "-c:v", "mpeg2video", "-g", "12",
                               "-bf", "2", "-q:v", "4"});
         const std::string cut =
             Made("cut.ts", {"-ss", "1.0", "-copyts", "-i", whole, "-c", "copy"});
         return Made("cut.mkv", {"-copyts", "-i", cut, "-c", "copy"});
     },
     true},
    // FFmpeg gives these packets wrong times, or none.
    {"avi_xvid_bframes", [] { return MakeClip(AviXvidClip()); }},
    {"avi_xvid_cut_short_without_idx1",
     [] { return CutShortCopy(MakeClip(AviXvidClip()), "whole-file-cut", 0.6); }},
    {"mkv_h264_vfr",
     [] {
         return Made("vfr.mkv",
                     {"-f", "lavfi", "-i", Numbered(3), "-vf", "setpts=PTS+gte(N\\,10)*0.36/TB",
                      "-fps_mode", "vfr", "-c:v", "libx264", "-preset", "veryfast", "-bf", "3",
                      "-pix_fmt", "yuv420p"});
     }},
};

class WholeFile : public testing::TestWithParam<SWholeCase> {};

// The stills a sequence of clip writes (args added), by name; the run's exit status and
// output in *run.
std::vector<std::string> Sequence(const std::string& clip, const std::string& tag,
                                  const std::vector<std::string>& args, SCliRun* run) {
    const std::string out = MakeTempDir(tag);
    // No kept index: the whole-file run must not find the one the other run keeps.
    std::vector<std::string> all = {"sequence", clip, "--out", out, "--no-index-cache"};
    all.insert(all.end(), args.begin(), args.end());
    *run = RunCli(all);
    std::vector<std::string> stills;
    for (const std::string& name : NamesIn(out)) {
        stills.push_back(out + "/" + name);
    }
    return stills;
}

void ExpectSameStills(const std::vector<std::string>& counted,
                      const std::vector<std::string>& indexed) {
    ASSERT_EQ(counted.size(), indexed.size());
    ASSERT_FALSE(counted.empty());
    for (size_t i = 0; i < counted.size(); ++i) {
        EXPECT_EQ(fs::path(counted[i]).filename(), fs::path(indexed[i]).filename());
        SRgbPicture a;
        SRgbPicture b;
        ASSERT_TRUE(ReadPngRgb(counted[i], a) && ReadPngRgb(indexed[i], b)) << counted[i];
        EXPECT_TRUE(a.m_nWidth == b.m_nWidth && a.m_nHeight == b.m_nHeight &&
                    a.m_pixels == b.m_pixels)
            << counted[i] << " (pattern " << a.FrameIndex() << ") is not " << indexed[i]
            << " (pattern " << b.FrameIndex() << ")";
    }
}

// Each still carries the picture its number names: the frame the clip's pattern numbers,
// shifted by where a cut file starts (the same for every still).
void ExpectPicturesOfTheirNumbers(const std::vector<std::string>& stills, bool cut) {
    ASSERT_FALSE(stills.empty());
    int offset = -1;
    for (const std::string& still : stills) {
        const std::string name = fs::path(still).stem().string();
        const int number = std::atoi(name.substr(name.rfind('_') + 1).c_str());
        SRgbPicture picture;
        ASSERT_TRUE(ReadPngRgb(still, picture)) << still;
        if (offset < 0) {
            offset = picture.FrameIndex() - number;
            EXPECT_TRUE(cut ? offset > 0 : offset == 0)
                << still << ": pattern " << picture.FrameIndex();
        }
        EXPECT_EQ(picture.FrameIndex(), number + offset) << still;
    }
}

// Every frame (named by the run's count), and every third (named by its number): without a
// range the file is not indexed; --from 0 selects the same frames through the index.
TEST_P(WholeFile, WritesTheFramesAnIndexedRunWrites) {
    const std::string clip = GetParam().m_make();
    for (const std::vector<std::string>& selection :
         {std::vector<std::string>{}, std::vector<std::string>{"--every", "3"}}) {
        SCliRun counted;
        SCliRun indexed;
        const auto countedStills = Sequence(clip, "whole-file-counted", selection, &counted);
        std::vector<std::string> ranged = selection;
        ranged.insert(ranged.end(), {"--from", "0"});
        const auto indexedStills = Sequence(clip, "whole-file-indexed", ranged, &indexed);
        ASSERT_EQ(counted.m_nStatus, 0) << counted.m_strErr;
        ASSERT_EQ(indexed.m_nStatus, 0) << indexed.m_strErr;
        ExpectSameStills(countedStills, indexedStills);
        ExpectPicturesOfTheirNumbers(countedStills, GetParam().m_bCut);
        // The end tells the frames written, whatever the container claimed.
        EXPECT_EQ(counted.m_strOut, indexed.m_strOut);
        EXPECT_EQ(counted.m_strOut,
                  "Process finished. " + std::to_string(countedStills.size()) + " frames total.\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Files, WholeFile, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SWholeCase>& info) {
                             return info.param.m_pszName;
                         });

}  // namespace
