// The PNG stills of every compression level, and of the libdeflate fallback, are valid
// files that libpng, PIL and the ffmpeg command read back as exactly the decoded frames.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// The pixels of a PNG as PIL reads them (rows top first, red-green-blue), or "" when PIL
// refuses the file. Debian's interpreter, which has python3-pil.
std::string ReadWithPil(const std::string& png) {
    const std::string raw = png + ".pil";
    if (RunProgram({"/usr/bin/python3", "-c",
                    "import sys\nfrom PIL import Image\nimage = Image.open(sys.argv[1])\n"
                    "image.load()\nassert image.mode == 'RGB'\n"
                    "open(sys.argv[2], 'wb').write(image.tobytes())",
                    png, raw}) != 0) {
        return "";
    }
    std::ifstream in(raw, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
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

}  // namespace
