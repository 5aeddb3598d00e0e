// A small AVI file library in the manner of the classic AVIFile calls: a file, streams in it,
// a compression choice asked of the host, and a compressing stream that takes uncompressed
// 24-bit frames. Built on libavformat's AVI muxer and the encoders of AviCodecs.h.
//
// Calls return 0 on success or a negative AVERROR code; AviLastError() then tells why, naming
// the file. Objects are reference counted: a stream holds its file, a compressing stream holds
// the stream it writes into. The last release of a compressing stream flushes its encoder; the
// last release of the file writes the AVI header and index and closes the file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "output/AviCodecs.h"

constexpr uint32_t kAviOfWrite = 0x0001;
constexpr uint32_t kAviOfShareExclusive = 0x0010;
constexpr uint32_t kAviOfCreate = 0x1000;

constexpr uint32_t kAviIfKeyFrame = 0x10;

constexpr uint32_t kBiRgb = 0;

constexpr uint32_t AviFourCc(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
           static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

struct SAviRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// The header a stream is created with. The rate of a video stream is dwRate / dwScale
// frames per second.
struct SAviStreamInfo {
    uint32_t fccType;
    uint32_t fccHandler;
    uint32_t dwFlags;
    uint32_t dwCaps;
    uint16_t wPriority;
    uint16_t wLanguage;
    uint32_t dwScale;
    uint32_t dwRate;
    uint32_t dwStart;
    uint32_t dwLength;
    uint32_t dwInitialFrames;
    uint32_t dwSuggestedBufferSize;
    int32_t dwQuality;  // -1: the compressor's default
    uint32_t dwSampleSize;
    SAviRect rcFrame;
    uint32_t dwEditCount;
    uint32_t dwFormatChangeCount;
    char szName[64];
};

struct SAviBitmapHeader {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;  // positive: bottom row first
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};

struct SAviRgbQuad {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
};

struct SAviBitmapInfo {
    SAviBitmapHeader bmiHeader;
    SAviRgbQuad bmiColors[1];
};

static_assert(sizeof(SAviBitmapHeader) == 40);
static_assert(sizeof(SAviBitmapInfo) == 44);

class SAviFile;
class SAviStream;
struct AVFrame;

// What went through a stream so far (for checks and tests).
struct SAviStreamStats {
    int64_t m_llSamples = 0;     // samples accepted
    int64_t m_llBytesIn = 0;     // bytes handed to AviStreamWrite for them
    int32_t m_nLastBytesIn = 0;  // bytes of the last accepted sample
};

// Creates (or empties) the file at once. nMode must ask for creating and writing.
int AviFileOpen(SAviFile** ppFile, const char* pszName, uint32_t nMode);
// A video stream ("vids") of the size in rcFrame at the rate dwRate / dwScale.
int AviFileCreateStream(SAviFile* pFile, SAviStream** ppStream, const SAviStreamInfo* pInfo);
// Asked for the compression of a new stream: the codecs on offer, the frame size, and the
// options to fill. Returns false when the user cancelled; the options are then used as left.
// Called on the thread that writes the first frame of a file.
using SCompressionChooser = std::function<bool(const std::vector<SAviCodecInfo>& codecs, int nWidth,
                                               int nHeight, SCompressOptions& options)>;

// Asks chooser (the one the file's writer was given by its run) for the options of the
// first stream; the options are left as the chooser left them. Returns true when the user
// confirmed a choice. Without a chooser nothing is asked: uncompressed full frames.
bool AviSaveOptions(int nStreams, SAviStream** ppStreams, SCompressOptions** ppOptions,
                    const SCompressionChooser& chooser);
// Releases what AviSaveOptions put into the options and zeroes them.
void AviSaveOptionsFree(int nStreams, SCompressOptions** ppOptions);
// A stream that compresses what is written to it into pSource. No options, or options
// without a codec name, mean uncompressed full frames.
int AviMakeCompressedStream(SAviStream** ppCompressed, SAviStream* pSource,
                            const SCompressOptions* pOptions);
// Declares the frames' format: a 24-bit BI_RGB bitmap of the stream's size, bottom row
// first, rows of exactly width * 3 bytes. The compressor starts here.
int AviStreamSetFormat(SAviStream* pStream, int32_t nPos, const void* pFormat, int32_t nSize);
// Writes nSamples (1) frames at position nStart; positions only grow. kAviIfKeyFrame asks
// for a key frame, but the compressor's key-frame interval decides.
int AviStreamWrite(SAviStream* pStream, int32_t nStart, int32_t nSamples, const void* pBuffer,
                   int32_t nBytes, uint32_t nFlags, int32_t* pnSamplesWritten,
                   int32_t* pnBytesWritten);
// Tells a compressing stream, before its format is declared, what the decoded pictures its
// frames are converted from are like (null: there are none), so that an encoder that takes
// such pictures as they are can be set up for them.
void AviStreamSetSourcePicture(SAviStream* pStream, const AVFrame* pDecoded);
// True when the compressing stream's encoder encodes pictures like pDecoded as they are.
bool AviStreamTakesDecoded(const SAviStream* pStream, const AVFrame* pDecoded);
// As AviStreamWrite, with the decoded picture the frame was converted from (may be null);
// an encoder set up for such pictures encodes it instead of the 24-bit frame, which may
// then be null (nBytes still counts the frame's bytes).
int AviStreamWriteDecoded(SAviStream* pStream, int32_t nStart, int32_t nSamples,
                          const void* pBuffer, int32_t nBytes, const AVFrame* pDecoded,
                          uint32_t nFlags, int32_t* pnSamplesWritten, int32_t* pnBytesWritten);
// Drop one reference; the last one completes what the object holds (see above). Returns 0,
// or the AVERROR code of a failure to complete.
int AviStreamRelease(SAviStream* pStream);
int AviFileRelease(SAviFile* pFile);

// The header a stream was created with, and what went through it.
const SAviStreamInfo& AviStreamInfo(const SAviStream* pStream);
SAviStreamStats AviStreamStats(const SAviStream* pStream);

// The text of the last failure of a call on this thread, naming the file and the reason.
const std::string& AviLastError();
