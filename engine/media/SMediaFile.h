// An opened media file (libavformat) and the timing of its streams, read once at
// open so that no other thread ever reads the demuxer's stream records while the
// streaming thread reads packets.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/media/SOrientation.h"

extern "C" {
#include <libavformat/avformat.h>
}

// What the analysis needs to know of one stream.
struct SStreamInfo {
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    bool bAttachedPicture = false;  // cover art: not a video to connect
    AVRational timeBase{0, 1};
    int64_t llStartPts = 0;       // first timestamp, in timeBase
    AVRational frameRate{0, 1};   // average rate; 0/1 when unknown
    int64_t llFrameCount = 0;     // as stated by the container; 0 when it does not say
    bool bConstantRate = false;   // the container's rate is the stream's base rate
    int64_t llDuration100ns = 0;  // 0 when unknown
    SOrientation orientation;     // upright when autorotation is off
};

// Set by whoever no longer wants an open to go on: every read of the file fails at once.
using SCancelFlag = std::shared_ptr<const std::atomic<bool>>;

class SMediaFile {
public:
    ~SMediaFile();
    SMediaFile(const SMediaFile&) = delete;
    SMediaFile& operator=(const SMediaFile&) = delete;

    // nullptr when the file cannot be opened, holds no stream, or refers to other
    // files (a playlist, a list of files, a manifest); *error says why. Only the named
    // file is ever read, as a local file whatever its name looks like. Once cancel is set
    // the open and every later read of the file fail at once (a read already inside the
    // kernel, of a file that never answers, is beyond reach). autorotate: the streams'
    // orientation is what their display matrix says, else upright (pictures as stored).
    static std::shared_ptr<SMediaFile> Open(const std::string& path, std::string* error,
                                            SCancelFlag cancel = {}, bool autorotate = true);

    const std::string& Path() const { return m_strPath; }
    int StreamCount() const { return static_cast<int>(m_streams.size()); }
    const SStreamInfo& Stream(int index) const { return m_streams[static_cast<size_t>(index)]; }

    // Only one decoder may read the file's packets; the first claim wins.
    bool Claim() { return !m_bClaimed.exchange(true); }
    // Formats whose timestamps may jump (MPEG program and transport streams):
    // their only reliable way back to the start is by bytes.
    bool SeeksByBytes() const;
    // Every read in progress or to come fails at once (FFmpeg's interrupt callback): the
    // file is being closed, and nothing may wait for a read or a decode of it. Any thread.
    void Interrupt() { m_bInterrupted = true; }
    // Interrupt was called, or the open's cancel flag is set.
    bool Interrupted() const { return m_bInterrupted || (m_pCancel && *m_pCancel); }
    // For the decoder that holds the claim (and the streaming thread only).
    AVFormatContext* Context() const { return m_pContext; }
    // The demuxer's way to open a file: the named file opens, anything else is refused.
    int OpenFromDemuxer(AVFormatContext* format, AVIOContext** pb, const char* url, int flags,
                        AVDictionary** options);

private:
    SMediaFile() = default;
    void ReadStreamInfo(bool autorotate);
    // The timestamp just after the last frame of each stream, read from the
    // packets at the end of the file; AV_NOPTS_VALUE where none was found.
    std::vector<int64_t> ScanEndTimes();

    std::string m_strPath;
    std::string m_strUrl;             // the name as FFmpeg is given it
    AVIOContext* m_pInput = nullptr;  // the named file, opened by us (nullptr: by the demuxer)
    AVFormatContext* m_pContext = nullptr;
    decltype(AVFormatContext::io_open) m_pDefaultOpen = nullptr;
    std::atomic<bool> m_bAskedForOtherFile{false};
    std::vector<SStreamInfo> m_streams;
    std::atomic<bool> m_bClaimed{false};
    std::atomic<bool> m_bInterrupted{false};
    SCancelFlag m_pCancel;
};
