// molvane-cli average gives the exact mean of the frames as the ffmpeg command decodes
// them to BGR24: every byte summed in integers, the sum divided by 255 × frames in double
// precision and stored as float, bit for bit, on every vector path of this processor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/cli/CliTestUtil.h"
#include "tests/common/TestClips.h"
#include "tests/common/TestPictures.h"

namespace fs = std::filesystem;

namespace {

struct SReference {
    int m_nFrames = 0;
    std::vector<float> m_exact;    // planes red, green, blue; top row first
    std::vector<float> m_oldRule;  // the float running sum: byte / 255.0 added in double
};

// Reads the ffmpeg command's own RGB frames (top row first) through a pipe, one at a time.
SReference ReferenceMean(const std::string& video, int width, int height) {
    const size_t plane = static_cast<size_t>(width) * height;
    const std::string command = "ffmpeg -v error -i '" + video + "' -f rawvideo -pix_fmt rgb24 -";
    FILE* pipe = popen(command.c_str(), "r");
    SReference reference;
    if (!pipe) {
        return reference;
    }
    std::vector<uint64_t> sums(plane * 3, 0);
    std::vector<float> running(plane * 3, 0.0f);
    std::vector<uint8_t> frame(plane * 3);
    while (std::fread(frame.data(), 1, frame.size(), pipe) == frame.size()) {
        ++reference.m_nFrames;
        for (size_t p = 0; p < plane; ++p) {
            for (size_t c = 0; c < 3; ++c) {
                const size_t at = c * plane + p;  // byte c is red, green, blue
                sums[at] += frame[p * 3 + c];
                running[at] = static_cast<float>(frame[p * 3 + c] / 255.0 + running[at]);
            }
        }
    }
    pclose(pipe);
    reference.m_exact = MeanOfSums(sums, static_cast<size_t>(reference.m_nFrames));
    for (size_t i = 0; i < sums.size(); ++i) {
        reference.m_oldRule.push_back(running[i] / static_cast<float>(reference.m_nFrames));
    }
    return reference;
}

struct SAverageCase {
    const char* m_pszName;
    std::vector<std::string> m_source;  // ffmpeg input and filter arguments
    int m_nWidth, m_nHeight;            // as shown
    const char* m_pszSimd;              // MOLVANE_SIMD for the run, or null
    // How the clip is stored: lossless FFV1 in this pixel format, in AVI or, turned by
    // this many degrees, in MOV.
    const char* m_pszPixelFormat = "bgr0";
    int m_nRotate = -1;
};

class CliAverage : public testing::TestWithParam<SAverageCase> {};

TEST_P(CliAverage, IsTheExactMeanOfFfmpegsFrames) {
    const SAverageCase& c = GetParam();
    const std::string folder = MakeTempDir(std::string("average-") + c.m_pszName);
    const std::string name = c.m_nRotate >= 0 ? "clip.mov" : "clip.avi";
    const std::string video = folder + "/" + name;
    std::vector<std::string> make = {"ffmpeg", "-v", "error", "-y"};
    make.insert(make.end(), c.m_source.begin(), c.m_source.end());
    make.insert(make.end(), {"-c:v", "ffv1", "-pix_fmt", c.m_pszPixelFormat});
    if (c.m_nRotate >= 0) {
        make.insert(make.end(), {"-metadata:s:v:0", "rotate=" + std::to_string(c.m_nRotate)});
    }
    make.push_back(video);
    ASSERT_EQ(RunProgram(make), 0);

    if (c.m_pszSimd) {
        setenv("MOLVANE_SIMD", c.m_pszSimd, 1);
    }
    const SCliRun run = RunCli({"average", name}, folder);
    unsetenv("MOLVANE_SIMD");
    ASSERT_EQ(run.m_nStatus, 0) << run.m_strErr;

    const SReference reference = ReferenceMean(video, c.m_nWidth, c.m_nHeight);
    ASSERT_GT(reference.m_nFrames, 0);
    EXPECT_EQ(run.m_strOut,
              "Process finished. " + std::to_string(reference.m_nFrames) + " frames total.\n");
    const std::vector<float> volume = ReadIma(video + ".ima");
    ASSERT_EQ(volume.size(), reference.m_exact.size());
    ASSERT_EQ(volume.size(), reference.m_exact.size());
    size_t mismatches = 0;
    float oldRuleWorst = 0;
    for (size_t i = 0; i < volume.size(); ++i) {
        mismatches += std::memcmp(&volume[i], &reference.m_exact[i], sizeof(float)) != 0;
        oldRuleWorst = std::max(oldRuleWorst, std::fabs(reference.m_oldRule[i] - volume[i]));
    }
    EXPECT_EQ(mismatches, 0u);
    // How far the former rule (a float running sum) lay from the exact mean.
    RecordProperty("old_rule_worst", std::to_string(oldRuleWorst));
    std::printf("%s: %d frames, the float running sum was off by up to %.3g\n", c.m_pszName,
                reference.m_nFrames, oldRuleWorst);
}

// A natural-looking picture in motion, at an odd size (made in RGB, which keeps it).
SAverageCase Mandelbrot(const char* name, const char* simd) {
    return {name,
            {"-f", "lavfi", "-i", "mandelbrot=s=322x242:r=25", "-frames:v", "40", "-vf",
             "format=rgb24,crop=321:241:0:0"},
            321,
            241,
            simd};
}

// The decoder's own formats, converted by the scaler: the quick path (4:2:0 at an even size,
// rows a whole number of vector blocks), the general one (odd sizes, 10 bits, 4:2:2, a
// height that is no whole number of the adders' bands), and a clip shown turned.
SAverageCase Stored(const char* name, int width, int height, const char* format, int rotate = -1) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const bool quarter = rotate % 180 != 0;
    return {name,
            {"-f", "lavfi", "-i", "mandelbrot=s=" + size + ":r=25", "-frames:v", "12", "-vf",
             "noise=alls=20:allf=t"},
            quarter ? height : width,
            quarter ? width : height,
            nullptr,
            format,
            rotate};
}

const SAverageCase kCases[] = {
    // 100 s at 1000 frames a second of one colour, 124/255: the float running sum drifted.
    {"flat",
     {"-f", "lavfi", "-i", "color=c=0x7C7C7C:s=16x16:r=1000,format=rgb24", "-frames:v", "100000"},
     16,
     16,
     nullptr},
    Mandelbrot("mandelbrot", nullptr),
    // The same on the plain loop and on the narrower vector path.
    Mandelbrot("mandelbrot_plain", "plain"),
    Mandelbrot("mandelbrot_sse2", "sse2"),
    Stored("yuv420p", 640, 360, "yuv420p"),
    Stored("yuv420p_odd", 321, 241, "yuv420p"),
    Stored("yuv420p10", 322, 183, "yuv420p10le"),
    Stored("yuv422p", 320, 182, "yuv422p"),
    Stored("turned90", 321, 240, "bgr0", 90),
    Stored("turned180", 320, 181, "bgr0", 180),
};

INSTANTIATE_TEST_SUITE_P(Clips, CliAverage, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.m_pszName); });

}  // namespace
