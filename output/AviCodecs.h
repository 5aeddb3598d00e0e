// The compressors an AVI file can be written with, the user's choice among them, and the
// encoder that turns bottom-up BGR24 frames into the packets of the AVI stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

struct AVPacket;
struct AVCodecParameters;

// One compressor as a compression dialog lists it.
struct SAviCodecInfo {
    std::string m_strName;           // short name, what --codec takes: "uncompressed", "mjpeg", ...
    std::string m_strDescription;    // for people
    bool m_bLossless = false;        // decoding gives back the written BGR24 pixels bit for bit
    bool m_bHasQuality = false;      // SCompressOptions::m_nQuality means something
    bool m_bHasKeyInterval = false;  // SCompressOptions::m_nKeyInterval means something
    int m_nDefaultQuality = -1;      // the quality used when none is chosen (-1 for none)
};

// The user's choice of compression. Zeroed (no codec name) means uncompressed full frames.
//
// Quality runs from 0 (smallest file) to 100 (best picture); -1 takes the codec's default.
// It maps onto the encoder's own scale:
//   mjpeg, mpeg4: qscale = 31 - round(quality * 29 / 100)  (100 -> 2, 0 -> 31); default qscale 3
//   libx264:      crf = round((100 - quality) * 51 / 100)     (100 -> 0, 0 -> 51); default crf 23
// The key-frame interval is the greatest number of frames from one key frame to the next
// (the encoder's GOP size); 0 takes the codec's default.
struct SCompressOptions {
    std::string m_strCodec;
    int m_nQuality = -1;
    int m_nKeyInterval = 0;
    // The user declined to choose (Cancel in a dialog): no file is wanted at all.
    bool m_bCancelled = false;
};

// The compressors of this FFmpeg build that the AVI muxer takes, best known first;
// "uncompressed" is always there.
std::vector<SAviCodecInfo> ListAviCodecs();

// Maps a quality of 0..100 (or -1) onto the encoder's scale as described above.
int AviQualityToQscale(int nQuality);
int AviQualityToCrf(int nQuality);

// FFmpeg's text for an AVERROR code ("No space left on device", ...).
std::string AviErrorText(int nError);

// Receives each packet the encoder makes, timestamps in frames; returns 0 or an AVERROR code.
using SAviPacketSink = std::function<int(AVPacket*)>;

// Turns frames of one size (rows of width * 3 bytes, bottom row first, BGR) into packets.
class SAviEncoder {
public:
    // Null and the reason in strError when the codec is unknown or refuses the settings.
    // timeBase is the duration of one frame.
    static std::unique_ptr<SAviEncoder> Open(const SCompressOptions& options, int nWidth,
                                             int nHeight, AVRational timeBase,
                                             std::string& strError);
    virtual ~SAviEncoder() = default;

    // Describes the stream the packets belong to.
    virtual int FillParameters(AVCodecParameters* pPar) const = 0;
    // One frame at position llPts (in frames); packets may come later (encoder delay).
    virtual int Encode(const uint8_t* pPixels, int64_t llPts, const SAviPacketSink& sink) = 0;
    // Hands over the packets still held back.
    virtual int Flush(const SAviPacketSink& sink) = 0;
    // The text of the last failure, with the encoder's own reason.
    const std::string& Error() const { return m_strError; }

protected:
    std::string m_strError;
};
