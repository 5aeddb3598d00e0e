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
};

using SFactRows = std::vector<std::pair<std::string, std::string>>;

// The facts of stream (a video) of an opened file. Read before its packets are read: the
// demuxer's records are the streaming thread's once it runs.
SFileFacts ReadFileFacts(const SMediaFile& file, int stream);
// Label and value pairs, in the order shown. frameCount: the frames the analysis counted
// (0: the container's figure).
SFactRows FactRows(const SFileFacts& facts, int64_t frameCount);
