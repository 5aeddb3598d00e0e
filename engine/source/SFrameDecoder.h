// Decodes one video stream of a media file, frame by frame in presentation
// order, with frame-exact seeking: seek to the key frame at or before the
// target, then drop decoded frames until the target is reached. At the end of the
// file the decoder is drained, so no frame held back by its threads is lost.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/index/SFrameIndex.h"
#include "engine/index/SIndexFeed.h"
#include "engine/source/SFramePool.h"
#include "engine/media/SMediaFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

class SFrameDecoder {
public:
    enum class EResult { Frame, End, Error };

    ~SFrameDecoder();
    SFrameDecoder(const SFrameDecoder&) = delete;
    SFrameDecoder& operator=(const SFrameDecoder&) = delete;

    // Opens the decoder of the stream (FFmpeg's own threads). nullptr when the
    // stream is not a video that can be decoded.
    static std::unique_ptr<SFrameDecoder> Open(std::shared_ptr<SMediaFile> file, int stream,
                                               std::string* error);
    // Numbers frames by the index from here on: frames the index does not list are
    // dropped, and SeekFrame becomes available. Before the first frame is read.
    void UseIndex(std::shared_ptr<const SFrameIndex> index);
    // As UseIndex, with the index of the feed as it grows: a frame or packet past the part
    // indexed waits (on the calling thread) for the scan to reach it, unless abandon() is
    // true (checked whenever the feed is woken): then the decoder returns End and must
    // seek again.
    void UseFeed(std::shared_ptr<SIndexFeed> feed, std::function<bool()> abandon);
    const SFrameIndex* Index() const { return m_pIndex.get(); }
    // Numbers frames without an index, by counting them as they decode from the start of
    // the stream, as the index would number them: packets before the first key frame are
    // not decoded, and pictures shown before it (leading pictures of an open GOP cut at
    // the start) are not frames. A Seek then goes to the frame whose number the target
    // time gives at the frame rate, by decoding again from the start. Before the first
    // frame is read, with the file at the start of the stream.
    void CountFrames();
    // Frames carry numbers (CurrentNumber): by the index, or counted.
    bool Numbered() const { return m_pIndex != nullptr || m_bCounting; }
    std::shared_ptr<const SFrameIndex> SharedIndex() const { return m_pIndex; }
    const std::shared_ptr<SIndexFeed>& Feed() const { return m_pFeed; }

    const SStreamInfo& Info() const { return m_info; }
    int Width() const { return m_pCodec->width; }
    int Height() const { return m_pCodec->height; }

    // Positions the stream so that the next frame returned is the first whose
    // timestamp is not before target - tolerance. Both in 100 ns units on the
    // stream's clock (the stream's timestamps, rescaled): a frame's time base may
    // be too coarse to hold half a frame.
    void Seek(int64_t target, int64_t tolerance);
    // With an index: the next frame returned is frame n (End when n is past the last).
    // Decoding starts at the key frame n needs, found by the index, and never at a
    // later one (a seek that lands later goes further back).
    void SeekFrame(int64_t n);
    // With an index: decoding starts again at key frame `key` (an index in
    // Keys()) and every frame from there is returned, leading pictures whose
    // references come before it included (CurrentNumber tells them apart).
    void SeekKey(size_t key);

    // The next frame: Frame (see CurrentFrame, CurrentPts), End at the end of the
    // stream, Error when a read or decode failure cannot be got past.
    EResult Next();
    const AVFrame* CurrentFrame() const { return m_pFrame; }
    int64_t CurrentPts() const { return m_llPts; }
    // The frame's number in the index, or counted (CountFrames); -1 otherwise.
    int64_t CurrentNumber() const { return m_llNumber; }
    // Frames the decoder gave since the last seek, dropped ones included.
    int64_t DecodedSinceSeek() const { return m_llDecodedSinceSeek; }
    // Pictures the decoders of the process have put out so far: what a position served
    // from the frame cache does not add to.
    static int64_t PicturesDecoded();
    // Pictures no other picture refers to, shown before frame n, are not decoded (nor
    // returned) from here to the next seek; -1 decodes them all again. Every frame from n
    // on decodes exactly as without it. Only where frames are told apart by time and the
    // codec marks such pictures plainly (H.264, MPEG-1/2, MPEG-4 part 2); elsewhere every
    // picture is decoded. Returns whether pictures will be left out.
    bool SkipUnreferencedBefore(int64_t n);
    int64_t SkippingBefore() const { return m_llSkipBefore; }
    // See SFramePool::Prefault.
    bool Prefault(int64_t frames, int64_t maxBytes) { return m_pool.Prefault(frames, maxBytes); }

private:
    SFrameDecoder() = default;
    // The next decoded frame, before the seek target is applied.
    EResult Decode();
    // Flushes the decoder and forgets where it was, before any seek.
    void ResetForSeek();
    bool SeekFile(int64_t timestamp);
    // To the file's first byte, where the container allows it.
    bool SeekFirstByte();
    // After a seek that found no frame at or before its target (nothingFound: no frame at
    // all); false when every way back has been tried.
    bool RetryFromFurtherBack(bool nothingFound);
    bool SeekToKey(size_t key);
    // A packet read while waiting for the key frame decoding starts from: false
    // when it is to be skipped.
    bool AcceptAfterIndexSeek(const AVPacket* packet);
    // Before a packet goes to the decoder: whether its picture may be left out.
    void ChooseSkip(const AVPacket* packet);
    // The newest snapshot of the feed, if any.
    void Refresh();
    // Waits for the index to cover the packet (whose time it may work out itself); false
    // when the wait was abandoned.
    bool AwaitCover(const AVPacket* packet);
    // Numbers the frame decoded, waiting for the index where it lies past the part known;
    // false when the wait was abandoned.
    bool NumberFrame(int64_t pts);

    std::shared_ptr<SMediaFile> m_pFile;
    AVFormatContext* m_pFormat = nullptr;
    SFramePool m_pool;  // outlives m_pCodec, which takes its frame buffers from it
    AVCodecContext* m_pCodec = nullptr;
    AVPacket* m_pPacket = nullptr;
    AVFrame* m_pFrame = nullptr;
    int m_nStream = -1;
    SStreamInfo m_info;
    int64_t m_llFrameDuration = 0;  // in the time base; 0 when the rate is unknown

    bool m_bDraining = false;
    bool m_bReadFailed = false;
    int64_t m_llPts = 0;
    int64_t m_llLastPts = AV_NOPTS_VALUE;
    bool m_bStartGuessed = false;  // the frame had no time, nor one before it since the seek
    int64_t m_llDecodedSinceSeek = 0;

    bool m_bSeeking = false;  // frames before the target are being dropped
    int64_t m_llTarget = 0;
    int64_t m_llTolerance = 0;
    bool m_bFirstAfterSeek = false;
    int m_nSeekAttempt = 0;
    int64_t m_llCountTo = -1;  // the seek counts frames from the start up to this one (-1: no)
    int64_t m_llCounted = 0;

    std::shared_ptr<const SFrameIndex> m_pIndex;
    std::shared_ptr<SIndexFeed> m_pFeed;  // null: the index is complete
    std::function<bool()> m_fnAbandon;
    int64_t m_llNumber = -1;
    int64_t m_llNextNumber = 0;    // counting mode: the number of the next frame decoded
    bool m_bCounting = false;      // numbered by counting, without an index (CountFrames)
    bool m_bCountStarted = false;  // counting: the first key frame has been read
    int64_t m_llFirstShown = AV_NOPTS_VALUE;  // counting: the first key frame's time
    bool m_bFrameSeek = false;                // dropping frames before m_llTargetFrame
    int64_t m_llTargetFrame = 0;
    size_t m_nStartKey = 0;         // the key frame the target decodes from
    bool m_bAwaitKey = false;       // packets are skipped until a key frame
    bool m_bAwaitCodedKey = false;  // after a seek by time: until a packet coded as key
    bool m_bCanSkip = false;        // the codec's unreferenced pictures are known as such
    int64_t m_llSkipBefore = -1;
};
