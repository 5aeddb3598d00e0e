// The PNG stills of every compression level, and of the libdeflate fallback, are valid
// files that libpng, PIL and the ffmpeg command read back as exactly the decoded frames;
// stills in the other formats are read back by PIL as the frames, JPEG within its loss.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/cli/CliTestUtil.h"
#include "tests/common/TestClips.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 321, kHeight = 241, kFrames = 6;

// A natural-looking picture in motion at an odd size, kept exactly by FFV1 in RGB.
const std::string& NaturalClip() {
    static const std::string clip = [] {
        const std::string path = MakeTempDir("png-clip") + "/clip.avi";
        const int status =
            RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "mandelbrot=s=322x242:r=25", "-frames:v", std::to_string(kFrames), "-vf",
                        "format=rgb24,crop=321:241:0:0", "-c:v", "ffv1", "-pix_fmt", "bgr0", path});
        return status == 0 ? path : std::string();
    }();
    return clip;
}

// The pixels of an image as PIL reads them (rows top first, red-green-blue), or "" when
// PIL refuses the file; its format and size as PIL tells them ("PNG 321x241").
// Debian's interpreter, which has python3-pil.
std::string ReadWithPil(const std::string& still, std::string* pFormat = nullptr) {
    const std::string raw = still + ".pil";
    if (RunProgram({"/usr/bin/python3", "-c",
                    "import sys\nfrom PIL import Image\nimage = Image.open(sys.argv[1])\n"
                    "image.load()\nassert image.mode == 'RGB'\n"
                    "open(sys.argv[2] + '.format', 'w').write('%s %dx%d' % (image.format, "
                    "image.width, image.height))\n"
                    "open(sys.argv[2], 'wb').write(image.tobytes())",
                    still, raw}) != 0) {
        return "";
    }
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    };
    if (pFormat) {
        *pFormat = read(raw + ".format");
    }
    return read(raw);
}

// The mean difference of two pictures' bytes (1e9 when their sizes differ).
double MeanDifference(const std::string& a, const std::string& b) {
    return MeanByteDifference(reinterpret_cast<const uint8_t*>(a.data()), a.size(),
                              reinterpret_cast<const uint8_t*>(b.data()), b.size());
}

struct SPngCase {
    const char* m_pszName;
    const char* m_pszCompression;  // --compression, or null for none
    const char* m_pszDeflate;      // MOLVANE_DEFLATE, or null
    const char* m_pszSimd;         // MOLVANE_SIMD, or null
};

class CliPng : public testing::TestWithParam<SPngCase> {};

TEST_P(CliPng, StillsReadBackExactly) {
    const SPngCase& c = GetParam();
    ASSERT_FALSE(NaturalClip().empty());
    const std::string video = CopyClip(NaturalClip(), std::string("png-") + c.m_pszName);
    std::vector<std::string> args = {"sequence", video};
    if (c.m_pszCompression) {
        args.insert(args.end(), {"--compression", c.m_pszCompression});
    }
    for (const auto& [name, value] :
         {std::pair{"MOLVANE_DEFLATE", c.m_pszDeflate}, std::pair{"MOLVANE_SIMD", c.m_pszSimd}}) {
        if (value) {
            setenv(name, value, 1);
        }
    }
    const SCliRun run = RunCli(args);
    unsetenv("MOLVANE_DEFLATE");
    unsetenv("MOLVANE_SIMD");
    ASSERT_EQ(run.m_nStatus, 0) << run.m_strErr;

    const auto frames = DecodeAllFrames(video, kWidth, kHeight);
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
    uintmax_t bytes = 0;
    for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE(i);
        const std::string still = StillName(video, i);
        const std::string expected(frames[i].m_pixels.begin(), frames[i].m_pixels.end());
        SRgbPicture picture;
        ASSERT_TRUE(ReadPngRgb(still, picture));
        EXPECT_EQ(std::string(picture.m_pixels.begin(), picture.m_pixels.end()), expected);
        EXPECT_EQ(ReadWithPil(still), expected);
        const auto decoded = DecodeAllFrames(still, kWidth, kHeight);
        ASSERT_EQ(decoded.size(), 1u);
        EXPECT_EQ(std::string(decoded[0].m_pixels.begin(), decoded[0].m_pixels.end()), expected);
        bytes += fs::file_size(still);
    }
    std::printf("%s: %ju bytes in %d stills of %dx%d\n", c.m_pszName, bytes, kFrames, kWidth,
                kHeight);
}

const SPngCase kCases[] = {
    {"default", nullptr, nullptr, nullptr},
    {"fast", "fast", nullptr, nullptr},
    {"small", "small", nullptr, nullptr},
    // What a build without ISA-L writes.
    {"libdeflate_fallback", nullptr, "libdeflate", nullptr},
    // The row filter's plain loop.
    {"plain_filter", nullptr, nullptr, "plain"},
};

INSTANTIATE_TEST_SUITE_P(Levels, CliPng, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.m_pszName); });

// A still of every kind of picture decoders hand over is the ffmpeg command's own RGB of
// that frame, bit for bit: planar, packed and semi-planar, 4:2:0 to 4:4:4, 4:1:1 (DV), more
// than 8 bits, grey.
TEST(CliStillColours, EveryPixelFormatGivesFfmpegsOwnRgb) {
    struct SColourCase {
        const char* m_pszName;
        const char* m_pszFile;  // the container, by its name
        std::vector<std::string> m_codec;
        int m_nWidth, m_nHeight;
        const char* m_pszRate = "25";
    };
    const SColourCase cases[] = {
        {"yuv420p_h264", "clip.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, 322, 242},
        {"yuv422p_ffv1", "clip.avi", {"-c:v", "ffv1", "-pix_fmt", "yuv422p"}, 321, 241},
        {"yuv444p_ffv1", "clip.avi", {"-c:v", "ffv1", "-pix_fmt", "yuv444p"}, 321, 241},
        {"yuyv422_uncompressed_avi",
         "clip.avi",
         {"-c:v", "rawvideo", "-pix_fmt", "yuyv422"},
         320,
         240},
        {"uyvy422_mov", "clip.mov", {"-c:v", "rawvideo", "-pix_fmt", "uyvy422"}, 320, 240},
        {"yuv411p_dv_ntsc",
         "clip.dv",
         {"-c:v", "dvvideo", "-pix_fmt", "yuv411p"},
         720,
         480,
         "30000/1001"},
        {"nv12_nut", "clip.nut", {"-c:v", "rawvideo", "-pix_fmt", "nv12"}, 320, 240},
        {"yuv420p10_ffv1", "clip.mkv", {"-c:v", "ffv1", "-pix_fmt", "yuv420p10le"}, 320, 240},
        {"yuv422p10_ffv1", "clip.mkv", {"-c:v", "ffv1", "-pix_fmt", "yuv422p10le"}, 321, 241},
        {"gray_ffv1", "clip.avi", {"-c:v", "ffv1", "-pix_fmt", "gray"}, 321, 241},
    };
    for (const SColourCase& c : cases) {
        SCOPED_TRACE(c.m_pszName);
        const std::string video = MakeTempDir("colour") + "/" + c.m_pszFile;
        // The colour source rounds odd sizes up to even: cropped in RGB.
        const std::string source = "testsrc2=s=" + std::to_string(c.m_nWidth + 1) + "x" +
                                   std::to_string(c.m_nHeight + 1) + ":r=" + c.m_pszRate;
        const std::string crop = "format=rgb24,crop=" + std::to_string(c.m_nWidth) + ":" +
                                 std::to_string(c.m_nHeight) + ":0:0";
        std::vector<std::string> make = {"ffmpeg", "-v",        "error", "-f",  "lavfi", "-i",
                                         source,   "-frames:v", "3",     "-vf", crop};
        make.insert(make.end(), c.m_codec.begin(), c.m_codec.end());
        make.push_back(video);
        ASSERT_EQ(RunProgram(make), 0);
        const SCliRun run = RunCli({"frame", video, "1"});
        ASSERT_EQ(run.m_nStatus, 0) << run.m_strErr;
        const auto frames = DecodeAllFrames(video, c.m_nWidth, c.m_nHeight);
        ASSERT_GE(frames.size(), 2u);
        SRgbPicture still;
        ASSERT_TRUE(ReadPngRgb(StillName(video, 1), still));
        EXPECT_EQ(MeanDifference(still, frames[1]), 0.0);
        EXPECT_TRUE(still.m_pixels == frames[1].m_pixels);
    }
}

// --format: each still is named with its format's ending and read back by PIL as that
// format at the frame's size, with the frame's pixels (JPEG: close, and closer at a higher
// quality). An odd width shows BMP's row padding.
TEST(CliStillFormats, EachFormatReadsBackAsTheFrame) {
    ASSERT_FALSE(NaturalClip().empty());
    struct SFormatCase {
        const char* m_pszCommand;
        std::vector<std::string> m_options;
        const char* m_pszEnding;
        const char* m_pszPilFormat;
        double m_dTolerance;  // the greatest mean difference per byte
    };
    const SFormatCase cases[] = {
        {"sequence", {"--format", "bmp"}, "bmp", "BMP", 0},
        {"sequence", {"--format", "ppm"}, "ppm", "PPM", 0},
        // libjpeg's default halves the colour resolution: saturated edges lose the most.
        {"sequence", {"--format", "jpg"}, "jpg", "JPEG", 5},
        {"sequence", {"--format", "jpeg", "--quality", "40"}, "jpg", "JPEG", 10},
        {"frame", {"--format", "ppm"}, "ppm", "PPM", 0},
        {"frame", {"--quality=75", "--format=jpg"}, "jpg", "JPEG", 7},
        {"frame", {"--format", "png"}, "png", "PNG", 0},
    };
    const auto frames = DecodeAllFrames(NaturalClip(), kWidth, kHeight);
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
    const std::string size = " " + std::to_string(kWidth) + "x" + std::to_string(kHeight);
    std::map<std::string, uintmax_t> jpegBytes;  // by quality option
    int nCase = 0;
    for (const SFormatCase& c : cases) {
        const std::string video =
            CopyClip(NaturalClip(), "formats-" + std::to_string(nCase++), "clip.avi");
        SCOPED_TRACE(std::string(c.m_pszCommand) + " " + c.m_options[1]);
        std::vector<std::string> args = {c.m_pszCommand, video};
        if (std::string(c.m_pszCommand) == "frame") {
            args.push_back("2");
        }
        args.insert(args.end(), c.m_options.begin(), c.m_options.end());
        const SCliRun run = RunCli(args);
        ASSERT_EQ(run.m_nStatus, 0) << run.m_strErr;
        const std::vector<int> written = std::string(c.m_pszCommand) == "frame"
                                             ? std::vector<int>{2}
                                             : std::vector<int>{0, 1, 2, 3, 4, 5};
        for (const int i : written) {
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, "_%04d.%s", i, c.m_pszEnding);
            const std::string still = video + suffix;
            ASSERT_TRUE(fs::exists(still)) << still << "\n" << run.m_strOut;
            if (written.size() == 1) {  // frame names the still it wrote
                EXPECT_NE(run.m_strOut.find(fs::path(still).filename().string()), std::string::npos)
                    << run.m_strOut;
            }
            std::string format;
            const std::string pixels = ReadWithPil(still, &format);
            EXPECT_EQ(format, c.m_pszPilFormat + size);
            const std::string expected(frames[i].m_pixels.begin(), frames[i].m_pixels.end());
            EXPECT_LE(MeanDifference(pixels, expected), c.m_dTolerance) << still;
            if (std::string(c.m_pszEnding) == "jpg") {
                jpegBytes[c.m_options.back()] += fs::file_size(still);
            }
        }
        // No PNG beside them.
        EXPECT_EQ(fs::exists(video + "_0002.png"), std::string(c.m_pszEnding) == "png");
    }
    // Quality 100 (the default) writes more than quality 40 for the same stills.
    EXPECT_GT(jpegBytes["jpg"], jpegBytes["40"]);
}

}  // namespace
