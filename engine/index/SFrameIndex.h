// The frames of one video stream, read from its packets when the file opens
// (nothing is decoded): each frame's presentation time, and the key frames with
// their place in decoding order. Frame N is the N-th frame in presentation order
// among those that decode; the count is theirs, not the container's claim.
//
// Settled here once: packets an edit list drops, packets before the first key
// frame, and leading pictures of an open GOP at the start (shown before the first
// key frame, whose references are not in the file) are not frames. A stream whose
// packets carry no presentation times at all (AVI with B-frames) is indexed in
// decoding order and numbered by counting decoded frames from a key frame. MPEG-4 part 2
// in AVI, whose B-VOPs FFmpeg gives presentation times one frame late and whose other
// pictures it gives none, is retimed: every packet's presentation time is worked out from
// the order of its picture types, and the decoder is given those times.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/index/PacketRecords.h"

extern "C" {
#include <libavformat/avformat.h>
}

class SFrameIndex {
public:
    // Where decoding starts for a frame: a key frame in decoding order.
    struct SKey {
        int64_t llDts;         // AV_NOPTS_VALUE when the packet had none
        int64_t llPts;         // presentation time; AV_NOPTS_VALUE in counting mode
        int64_t llPos;         // byte position; -1 when unknown
        int64_t llFirstFrame;  // counting mode: the number of the first frame it gives
    };

    // Where an index came from.
    enum class EOrigin {
        Table,  // the container's own frame table (nothing read past the header)
        Kept,   // the index kept from an earlier scan of the same file (see SKeptIndex)
        Scan,   // every packet of the stream read, and the index kept for the next time
    };

    // From the container's frame table where it is complete, else from a kept index, else
    // by reading every packet of the stream (the file is left wherever the reading
    // ended: the decoder seeks before its first frame). nullptr when the stream
    // cannot be indexed; *why says why. keep: an index kept from an earlier scan is read, and
    // a scan's is kept (SKeptIndex); false leaves the kept indexes alone.
    static std::unique_ptr<SFrameIndex> Build(AVFormatContext* format, int stream, std::string* why,
                                              bool keep = true);

    // By reading every packet, whatever the container holds and nothing kept.
    static std::unique_ptr<SFrameIndex> Scan(AVFormatContext* format, int stream, std::string* why);

    // From the container's frame table or a kept index only; nullptr (and *scan true) when
    // only a scan can give it, nullptr (and *scan false) when the stream cannot be indexed.
    static std::unique_ptr<SFrameIndex> WithoutScan(AVFormatContext* format, int stream, bool* scan,
                                                    std::string* why, bool keep = true);
    // Called before each packet of the stream is taken into the list (key: it starts a key
    // frame); false stops the reading (then nothing is kept).
    using SPacketWatch = std::function<bool(const SPacketList& list, bool key)>;
    // As a Wait scan in Build: every packet read and the list kept for the next opening,
    // telling watch of each packet on the way.
    static std::unique_ptr<SFrameIndex> ScanWatched(AVFormatContext* format, int stream,
                                                    std::string* why, const SPacketWatch& watch,
                                                    bool keep = true);
    // The frames the packets read so far settle for good, read up to just before a key
    // frame: those shown before every packet from cutKey (the key frame before, whose GOP
    // is read in full, leading pictures included). Partial() is true, and its frames, keys
    // and packet times are those of the index of the whole stream. nullptr when no frame
    // is settled yet.
    static std::unique_ptr<SFrameIndex> Settled(const SPacketList& list, size_t cutKey,
                                                AVCodecID codec);
    // The index of packets however they were read (mpeg4: of an MPEG-4 part 2 stream, which
    // may be retimed), which it takes: the list is left empty. nullptr (and *why) when they
    // make none.
    static std::unique_ptr<SFrameIndex> FromPackets(SPacketList& list, bool mpeg4,
                                                    std::string* why);
    // An index of no frame yet, growing (Partial).
    static std::unique_ptr<SFrameIndex> Empty();
    // This index as the whole stream's (a scan that ended where no more could be settled).
    std::unique_ptr<SFrameIndex> AsComplete() const;

    EOrigin Origin() const { return m_eOrigin; }
    // The first frames of a stream still being read (see Settled): frames past Count()
    // are not known yet.
    bool Partial() const { return m_bPartial; }
    // Whether the decoder may be given this packet: its frame time is the index's for good
    // (always, unless Partial).
    bool Covers(const AVPacket* packet) const;
    // Whether a decoded picture shown at pts lies past the frames known (Partial only).
    bool BeyondKnown(int64_t pts, int64_t number) const;

    int64_t Count() const {
        return m_bCounting ? m_llCountedFrames : static_cast<int64_t>(m_pts.size());
    }
    // Frames are told apart by presentation time (true) or by counting (false).
    bool ByTime() const { return !m_bCounting; }
    // Presentation time of frame n (ByTime only).
    int64_t PtsOf(int64_t n) const { return m_pts[static_cast<size_t>(n)]; }
    // The number of the frame shown at pts; -1 when pts is not a frame of the index.
    int64_t FrameAt(int64_t pts) const;
    // The key frame from which frame n decodes: its index in Keys().
    size_t KeyFor(int64_t n) const;
    // Whether frame n is itself that key frame.
    bool IsKeyFrame(int64_t n) const;
    // The size of frame n's packet in bytes; -1 where the container's table does not tell it.
    int32_t BytesOf(int64_t n) const { return m_bytes[static_cast<size_t>(n)]; }
    const std::vector<SKey>& Keys() const { return m_keys; }
    // The most frames that decode from one key frame.
    int64_t LongestGop() const { return m_llLongestGop; }
    // Whether the packets' presentation times are the index's own (worked out from the
    // picture order where the container stores none); then ShownAt gives them.
    bool Retimed() const { return !m_retimed.empty(); }
    // The presentation time of the packet decoded at dts; AV_NOPTS_VALUE when unknown.
    int64_t ShownAt(int64_t dts) const;
    // The key whose packet this is (matched by decoding time, else position,
    // else presentation time); -1 when none matches.
    int64_t KeyOfPacket(const AVPacket* packet) const;

private:
    SFrameIndex() = default;
    void MeasureGops();

    EOrigin m_eOrigin = EOrigin::Scan;
    bool m_bPartial = false;
    // Partial: the packets before this one (by decoding time, else position) are covered.
    int64_t m_llCoveredDts = AV_NOPTS_VALUE;
    int64_t m_llCoveredPos = -1;
    bool m_bCounting = false;
    int64_t m_llCountedFrames = 0;
    std::vector<int64_t> m_pts;  // sorted: frame n is shown at m_pts[n]
    // For each frame in presentation order, the key it decodes from (ByTime).
    std::vector<uint32_t> m_keyOfFrame;
    std::vector<int32_t> m_bytes;  // each frame's packet size, in the order of the frames
    std::vector<SKey> m_keys;      // in decoding order
    int64_t m_llLongestGop = 0;
    std::vector<std::pair<int64_t, int64_t>> m_retimed;  // (decoding, presentation time)
};
