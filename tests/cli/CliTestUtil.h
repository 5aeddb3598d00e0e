// Helpers of the molvane-cli tests: run the program, read back what it wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SCliRun {
    int m_nStatus = -1;  // exit status, or -1 when it did not exit normally
    std::string m_strOut;
    std::string m_strErr;
};

// Runs molvane-cli with these arguments in folder strCwd (empty: the current one). A
// non-zero llFileSizeLimit caps every file it writes at that many bytes (writes beyond
// fail with EFBIG, even for root).
SCliRun RunCli(const std::vector<std::string>& args, const std::string& strCwd = "",
               long long llFileSizeLimit = 0);

// A picture as rows of width * 3 bytes, top row first, red-green-blue.
struct SRgbPicture {
    int m_nWidth = 0;
    int m_nHeight = 0;
    std::vector<uint8_t> m_pixels;
    int FrameIndex() const;  // the index the test pattern carries, or -1
};

// Reads an 8-bit RGB PNG with libpng; false when it cannot.
bool ReadPng(const std::string& strPath, SRgbPicture& picture);

// Decodes every frame of a video with the ffmpeg command to top-down RGB24 pictures.
std::vector<SRgbPicture> DecodeAllFrames(const std::string& strPath, int nWidth, int nHeight);

// The name of still n of a video: strVideo + "_NNNN.png".
std::string StillOf(const std::string& strVideo, int nIndex);
