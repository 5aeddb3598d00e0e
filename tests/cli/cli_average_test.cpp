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

namespace fs = std::filesystem;

namespace {

struct SReference {
    int m_nFrames = 0;
    std::vector<float> m_exact;    // planes red, green, blue; top row first
    std::vector<float> m_oldRule;  // the float running sum: byte / 255.0 added in double
};

// Reads ffmpeg's BGR24 frames (top row first) through a pipe, one at a time.
SReference ReferenceMean(const std::string& video, int width, int height) {
    const size_t plane = static_cast<size_t>(width) * height;
    const std::string command = "ffmpeg -v error -i '" + video + "' -f rawvideo -pix_fmt bgr24 -";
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
                const size_t at = (2 - c) * plane + p;  // byte c is blue, green, red
                sums[at] += frame[p * 3 + c];
                running[at] = static_cast<float>(frame[p * 3 + c] / 255.0 + running[at]);
            }
        }
    }
    pclose(pipe);
    for (size_t i = 0; i < sums.size(); ++i) {
        reference.m_exact.push_back(
            static_cast<float>(static_cast<double>(sums[i]) / (255.0 * reference.m_nFrames)));
        reference.m_oldRule.push_back(running[i] / static_cast<float>(reference.m_nFrames));
    }
    return reference;
}

std::vector<float> ReadIma(const std::string& path, size_t count) {
    std::vector<float> values(count);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(count * 4));
    if (!in || in.peek() != EOF) {
        values.clear();
    }
    return values;
}

struct SAverageCase {
    const char* m_pszName;
    std::vector<std::string> m_source;  // ffmpeg input and filter arguments
    int m_nWidth, m_nHeight;
    const char* m_pszSimd;  // MOLVANE_SIMD for the run, or null
};

class CliAverage : public testing::TestWithParam<SAverageCase> {};

TEST_P(CliAverage, IsTheExactMeanOfFfmpegsFrames) {
    const SAverageCase& c = GetParam();
    const std::string folder = MakeTempDir(std::string("average-") + c.m_pszName);
    const std::string video = folder + "/clip.avi";
    std::vector<std::string> make = {"ffmpeg", "-v", "error", "-y"};
    make.insert(make.end(), c.m_source.begin(), c.m_source.end());
    make.insert(make.end(), {"-c:v", "ffv1", "-pix_fmt", "bgr0", video});
    ASSERT_EQ(RunProgram(make), 0);

    if (c.m_pszSimd) {
        setenv("MOLVANE_SIMD", c.m_pszSimd, 1);
    }
    const SCliRun run = RunCli({"average", "clip.avi"}, folder);
    unsetenv("MOLVANE_SIMD");
    ASSERT_EQ(run.m_nStatus, 0) << run.m_strErr;

    const SReference reference = ReferenceMean(video, c.m_nWidth, c.m_nHeight);
    ASSERT_GT(reference.m_nFrames, 0);
    EXPECT_EQ(run.m_strOut,
              "Process finished. " + std::to_string(reference.m_nFrames) + " frames total.\n");
    const std::vector<float> volume = ReadIma(folder + "/clip.avi.ima", reference.m_exact.size());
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
};

INSTANTIATE_TEST_SUITE_P(Clips, CliAverage, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.m_pszName); });

}  // namespace
