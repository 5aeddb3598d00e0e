// Reading back what the program wrote, the one way every test does it: stills as RGB
// pictures, the names the sequence gives them, a video's frames as the ffmpeg command
// decodes them, and the mean of frames worked out by the rule the average follows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A picture as rows of width * 3 bytes, top row first, red-green-blue.
struct SRgbPicture {
    int m_nWidth = 0;
    int m_nHeight = 0;
    std::vector<uint8_t> m_pixels;
    int FrameIndex() const;  // the index the test pattern carries, or -1
};

// Reads a PNG of any kind as 8-bit RGB with libpng, to its end; false when it cannot.
bool ReadPngRgb(const std::string& strPath, SRgbPicture& picture);
// The frame index a PNG still carries; -1 when it cannot be read or carries none.
int ReadPngIndex(const std::string& strPath);

// The still of frame number nIndex of a video, as the sequence names it: video_NNNN.png.
std::string StillName(const std::string& strVideo, int nIndex);

// Every frame of a video decoded by the ffmpeg command to pictures of the given size.
std::vector<SRgbPicture> DecodeAllFrames(const std::string& strPath, int nWidth, int nHeight);
// The index every frame of a video carries, as the ffmpeg command decodes them.
std::vector<int> DecodeVideoIndexes(const std::string& strPath, int nWidth, int nHeight);

// The exact mean of the chosen frames (all when picks is empty): each sample summed in
// integers, the sum divided by 255 times the count in double, rounded to float.
// Planes red, green, blue, each top row first.
std::vector<float> MeanOfFrames(const std::vector<SRgbPicture>& frames,
                                const std::vector<int>& picks = {});
// The mean by the same rule from exact integer sums of count frames: each sum divided by
// 255 times the count in double, rounded to float.
std::vector<float> MeanOfSums(const std::vector<uint64_t>& sums, size_t count);
// The mean difference of two runs of bytes of one length, per byte (1e9 when their lengths
// differ or they are empty), and of two pictures of one size.
double MeanByteDifference(const uint8_t* a, size_t sizeA, const uint8_t* b, size_t sizeB);
double MeanDifference(const SRgbPicture& a, const SRgbPicture& b);
// The floats of an average's .ima file (empty when it cannot be read).
std::vector<float> ReadIma(const std::string& strPath);
