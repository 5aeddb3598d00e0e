/*
 * Turns written stills, videos and .ima files back into plain arrays and measures them. PNGs go
 * through libpng and videos through the ffmpeg command; both end as tightly packed SRgbPicture
 * rows, from which FrameIndex reads the drawn number and MeanOfFrames the expected average.
 * Failures come back as false, -1, an empty list or a huge difference, so a caller has to check
 * for them.
 */
#include "tests/common/TestPictures.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/common/TestClips.h"

int SRgbPicture::FrameIndex() const {
    if (m_pixels.empty()) {
        return -1;
    }
    return DecodeFrameIndex(m_pixels.data(), m_nWidth, m_nHeight, m_nWidth * 3, false);
}

bool ReadPngRgb(const std::string& strPath, SRgbPicture& picture) {
    png_image image{};
    // libpng's simplified reader refuses an image whose version is not set.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, strPath.c_str())) {
        return false;
    }
    // Set between the two read calls: the first has filled in the file's own format, the second
    // converts to the one asked for here.
    image.format = PNG_FORMAT_RGB;
    picture.m_nWidth = static_cast<int>(image.width);
    picture.m_nHeight = static_cast<int>(image.height);
    picture.m_pixels.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means packed rows, as FrameIndex expects. A file that breaks off fails
    // only here, when picture already has its size, so its pixels count only on true.
    const bool bOk =
        png_image_finish_read(&image, nullptr, picture.m_pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return bOk;
}

int ReadPngIndex(const std::string& strPath) {
    SRgbPicture picture;
    return ReadPngRgb(strPath, picture) ? picture.FrameIndex() : -1;
}

std::string StillName(const std::string& strVideo, int nIndex) {
    char suffix[32];
    // Four digits at least: clip.avi and 7 give clip.avi_0007.png, while 12345 keeps its five
    // digits.
    std::snprintf(suffix, sizeof suffix, "_%04d.png", nIndex);
    return strVideo + suffix;
}

std::vector<SRgbPicture> DecodeAllFrames(const std::string& strPath, int nWidth, int nHeight) {
    std::string strRaw;
    // Every frame as it decodes, none repeated or dropped to keep a constant rate.
    RunProgram({"ffmpeg", "-v", "error", "-i", strPath, "-fps_mode", "passthrough", "-f",
                "rawvideo", "-pix_fmt", "rgb24", "-"},
               &strRaw);
    std::vector<SRgbPicture> frames;
    // Raw video carries no frame headers, so the size given must be the video's real one, and not
    // zero: 320x240 makes 230400 bytes a frame. A wrong size would cut the stream in the wrong
    // places.
    const size_t nFrameBytes = static_cast<size_t>(nWidth) * nHeight * 3;
    // An incomplete frame at the end is dropped, and a failed ffmpeg run with no output gives an
    // empty list.
    for (size_t at = 0; at + nFrameBytes <= strRaw.size(); at += nFrameBytes) {
        SRgbPicture picture;
        picture.m_nWidth = nWidth;
        picture.m_nHeight = nHeight;
        picture.m_pixels.assign(strRaw.begin() + static_cast<std::ptrdiff_t>(at),
                                strRaw.begin() + static_cast<std::ptrdiff_t>(at + nFrameBytes));
        frames.push_back(std::move(picture));
    }
    return frames;
}

std::vector<int> DecodeVideoIndexes(const std::string& strPath, int nWidth, int nHeight) {
    std::vector<int> indexes;
    for (const auto& frame : DecodeAllFrames(strPath, nWidth, nHeight)) {
        // A frame without the pattern stays in the list as -1, so positions still match the
        // decoded frames.
        indexes.push_back(frame.FrameIndex());
    }
    return indexes;
}

std::vector<float> MeanOfFrames(const std::vector<SRgbPicture>& frames,
                                const std::vector<int>& picks) {
    std::vector<int> chosen = picks;
    if (chosen.empty()) {
        for (int i = 0; i < static_cast<int>(frames.size()); ++i) {
            chosen.push_back(i);
        }
    }
    if (chosen.empty()) {
        return {};
    }
    // The first frame sets the size for all, so the chosen frames must share it.
    const size_t plane = static_cast<size_t>(frames[0].m_nWidth) * frames[0].m_nHeight;
    std::vector<uint64_t> sum(plane * 3, 0);
    for (int f : chosen) {
        // A pick given twice counts twice; at() throws for one outside the list.
        const std::vector<uint8_t>& pixels = frames.at(static_cast<size_t>(f)).m_pixels;
        for (size_t p = 0; p < plane; ++p) {
            for (size_t c = 0; c < 3; ++c) {
                // From interleaved to planar: in a 2x1 picture, the green of pixel 1 moves from
                // byte 4 to place 3.
                sum[c * plane + p] += pixels[p * 3 + c];
            }
        }
    }
    return MeanOfSums(sum, chosen.size());
}

std::vector<float> MeanOfSums(const std::vector<uint64_t>& sums, size_t count) {
    std::vector<float> mean(sums.size());
    // Samples 100 and 155 from two frames sum to 255, and 255 / 510 gives 0.5. count must not be
    // 0.
    const double divisor = 255.0 * static_cast<double>(count);
    for (size_t i = 0; i < sums.size(); ++i) {
        mean[i] = static_cast<float>(static_cast<double>(sums[i]) / divisor);
    }
    return mean;
}

double MeanByteDifference(const uint8_t* a, size_t sizeA, const uint8_t* b, size_t sizeB) {
    if (sizeA != sizeB || sizeA == 0) {
        // Far above 255, the largest real mean, so that a test for a small difference fails
        // instead of passing on nothing.
        return 1e9;
    }
    double sum = 0;
    for (size_t i = 0; i < sizeA; ++i) {
        sum += std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
    }
    return sum / static_cast<double>(sizeA);
}

double MeanDifference(const SRgbPicture& a, const SRgbPicture& b) {
    // Byte counts alone would not tell a 2x3 picture from a 3x2 one.
    if (a.m_nWidth != b.m_nWidth || a.m_nHeight != b.m_nHeight) {
        return 1e9;
    }
    return MeanByteDifference(a.m_pixels.data(), a.m_pixels.size(), b.m_pixels.data(),
                              b.m_pixels.size());
}

std::vector<float> ReadIma(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Whole floats in the machine's byte order, with no header; leftover bytes at the end are
    // ignored.
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}
