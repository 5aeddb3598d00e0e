// The compressors an AVI file can be written with, the user's choice among them, and the
// encoder that turns BGR24 frames (output/SPicture.h) into the packets of the AVI stream. Where the
// codec takes the decoder's own pictures as they are, the encoder takes those instead and
// spares the round trip through BGR24.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "output/SPicture.h"

extern "C" {
#include <libavutil/rational.h>
}

struct AVPacket;
struct AVCodecParameters;
struct AVFrame;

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

// Asked for the compression of a new AVI file at its first frame: the codecs on offer, the
// frame size, and the options to fill. Returns false when the user cancelled; the options
// are then used as left (m_bCancelled set: no file is wanted). Called on the thread that
// writes the first frame.
using SCompressionChooser = std::function<bool(const std::vector<SAviCodecInfo>& codecs, int nWidth,
                                               int nHeight, SCompressOptions& options)>;

// The compressors of this FFmpeg build that the AVI muxer takes, best known first;
// "uncompressed" is always there.
std::vector<SAviCodecInfo> ListAviCodecs();

// Maps a quality of 0..100 (or -1) onto the encoder's scale as described above.
int AviQualityToQscale(int nQuality);
int AviQualityToCrf(int nQuality);

// FFmpeg's text for an AVERROR code ("No space left on device", ...).
std::string AviErrorText(int nError);

// What the decoded pictures behind a stream's frames are like (from its first frame); the
// encoder takes such pictures as they are when its codec can keep what they show.
struct SAviSourcePicture {
    int m_nPixFmt = -1;  // AVPixelFormat; -1: frames come as BGR24 only
    int m_nRange = 0;    // AVColorRange
    int m_nSpace = 2;    // AVColorSpace
    int m_nWidth = 0;
    int m_nHeight = 0;

    static SAviSourcePicture Of(const AVFrame* pFrame);
    // pFrame is a picture like this one (same format, levels, colours and size).
    bool Matches(const AVFrame* pFrame) const;
};

// Receives each packet the encoder makes, timestamps in frames; returns 0 or an AVERROR code.
using SAviPacketSink = std::function<int(AVPacket*)>;

// Turns BGR24 frames of one size into packets.
class SAviEncoder {
public:
    // Null and the reason in strError when the codec is unknown or refuses the settings.
    // timeBase is the duration of one frame. source: the decoded pictures the frames come
    // from, when known.
    static std::unique_ptr<SAviEncoder> Open(const SCompressOptions& options, int nWidth,
                                             int nHeight, AVRational timeBase,
                                             std::string& strError,
                                             const SAviSourcePicture& source = {});
    virtual ~SAviEncoder() = default;

    // Describes the stream the packets belong to.
    virtual int FillParameters(AVCodecParameters* pPar) const = 0;
    // One frame at position llPts (in frames); packets may come later (encoder delay).
    // pDecoded, when given, is the decoded picture the frame was converted from; it is
    // encoded instead when the encoder takes it (see TakesDecoded), and frame is then empty.
    virtual int Encode(const SPicture& frame, const AVFrame* pDecoded, int64_t llPts,
                       const SAviPacketSink& sink) = 0;
    // True when the encoder works from decoded pictures like pDecoded rather than BGR24.
    virtual bool TakesDecoded(const AVFrame* /*pDecoded*/) const { return false; }
    // Hands over the packets still held back.
    virtual int Flush(const SAviPacketSink& sink) = 0;
    // The text of the last failure, with the encoder's own reason.
    const std::string& Error() const { return m_strError; }

protected:
    std::string m_strError;
};
