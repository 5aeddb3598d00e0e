// The facts of a video file that a properties dialog shows, read from the container and
// the stream's codec parameters when the file is opened (nothing is decoded).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

class SMediaFile;

struct SFileFacts {
    std::string m_strFile;
    std::string m_strContainer;
    std::string m_strCodec;
    std::string m_strPixelFormat;
    int m_nWidth = 0;
    int m_nHeight = 0;
    AVRational m_rate{0, 1};       // 0/1: unknown
    double m_dSeconds = -1;        // the duration; below 0: unknown
    int64_t m_llStatedFrames = 0;  // as the container states it; 0: it does not
    int64_t m_llFileBytes = -1;    // below 0: unknown
    // Bits per second: the video stream's where the container or codec states it, else the
    // whole file's (m_bFileBitRate); 0: unknown.
    int64_t m_llBitRate = 0;
    bool m_bFileBitRate = false;
    // How the stored values are to be read, as the stream states it ("unspecified" where it
    // does not): level range, YCbCr matrix, primaries, transfer, where chroma sits.
    std::string m_strRange;
    std::string m_strMatrix;
    std::string m_strPrimaries;
    std::string m_strTransfer;
    std::string m_strChromaSiting;
};

using SFactRows = std::vector<std::pair<std::string, std::string>>;

// The facts of stream (a video) of an opened file. Read before its packets are read: the
// demuxer's records are the streaming thread's once it runs.
SFileFacts ReadFileFacts(const SMediaFile& file, int stream);
// Label and value pairs, in the order shown. frameCount: the frames the analysis counted
// (0: the container's figure).
SFactRows FactRows(const SFileFacts& facts, int64_t frameCount);
