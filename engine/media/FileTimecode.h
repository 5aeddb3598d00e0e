// The timecode a file carries (MXF, MOV: the stream's or the container's "timecode" tag,
// or a tmcd track's), and each frame's timecode counted on from it at the frame rate,
// drop-frame where the start timecode says so.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/timecode.h>
}

class SMediaFile;

class SFileTimecode {
public:
    // Reads the start timecode of an opened file whose video is stream; false (and none
    // held) when it has none or its rate cannot carry one. Read before the file's packets
    // are: the demuxer's records are the streaming thread's once it runs.
    bool Read(const SMediaFile& file, int stream);
    bool Has() const { return m_bHas; }
    // The start timecode as the file gives it, normalised ("01:00:00:00").
    std::string Start() const { return At(0); }
    // The timecode of frame index (from 0); "" when the file has none.
    std::string At(int64_t index) const;

private:
    bool m_bHas = false;
    AVTimecode m_timecode{};
};
