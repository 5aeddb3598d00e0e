#include "engine/index/MovCompositionTable.h"

#include "engine/index/MovBoxes.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/opt.h>
}

namespace {

constexpr int64_t kMaxSampleSize = 0x3FFFFFFF;  // the demuxer stops its index at larger ones

using SBox = SMovBox;

// The boxes between begin and end (only their headers are read); false where one cannot be
// walked.
bool Children(AVIOContext* pb, int64_t begin, int64_t end, std::vector<SBox>* boxes) {
    boxes->clear();
    for (int64_t at = begin; at + 8 <= end; at = boxes->back().llEnd) {
        SBox box{};
        if (boxes->size() > 100000 || !ReadMovBox(pb, at, end, &box)) {
            return false;
        }
        boxes->push_back(box);
    }
    return true;
}

// How many of the boxes have this type; *found is the last of them.
int CountOf(const std::vector<SBox>& boxes, uint32_t type, SBox* found) {
    int count = 0;
    for (const SBox& box : boxes) {
        if (box.nType == type) {
            *found = box;
            ++count;
        }
    }
    return count;
}

// The only child of this type of the box; false when there is none or more than one.
bool OnlyChild(AVIOContext* pb, const SBox& parent, uint32_t type, SBox* child) {
    std::vector<SBox> boxes;
    return Children(pb, parent.llBody, parent.llEnd, &boxes) && CountOf(boxes, type, child) == 1;
}

// A full box's body after its version and flags, holding at least `entries * size` bytes
// after a 32-bit entry count, which *entries receives.
bool OpenTable(AVIOContext* pb, const SBox& box, int64_t skip, int64_t size, uint32_t* entries) {
    const int64_t at = box.llBody + 4 + skip;
    if (at + 4 > box.llEnd || avio_seek(pb, at, SEEK_SET) != at) {
        return false;
    }
    *entries = avio_rb32(pb);
    return avio_feof(pb) == 0 && static_cast<int64_t>(*entries) * size <= box.llEnd - at - 4;
}

// The sample table boxes of the track whose tkhd gives this track id.
struct STrackBoxes {
    SBox stbl{};
    std::vector<SBox> children;
};

bool FindTrack(AVIOContext* pb, int trackId, STrackBoxes* track) {
    const int64_t size = avio_size(pb);
    std::vector<SBox> top;
    SBox moov{};
    SBox ignored{};
    // Movie fragments add samples the moov's tables do not hold.
    if (size <= 0 || !Children(pb, 0, size, &top) ||
        CountOf(top, MKTAG('m', 'o', 'o', 'v'), &moov) != 1 ||
        CountOf(top, MKTAG('m', 'o', 'o', 'f'), &ignored) != 0 ||
        CountOf(top, MKTAG('m', 'f', 'r', 'a'), &ignored) != 0) {
        return false;
    }
    std::vector<SBox> movie;
    if (!Children(pb, moov.llBody, moov.llEnd, &movie) ||
        CountOf(movie, MKTAG('m', 'v', 'e', 'x'), &ignored) != 0 ||
        CountOf(movie, MKTAG('c', 'm', 'o', 'v'), &ignored) != 0) {
        return false;
    }
    int matches = 0;
    for (const SBox& trak : movie) {
        SBox tkhd{};
        if (trak.nType != MKTAG('t', 'r', 'a', 'k') ||
            !OnlyChild(pb, trak, MKTAG('t', 'k', 'h', 'd'), &tkhd) ||
            avio_seek(pb, tkhd.llBody, SEEK_SET) != tkhd.llBody) {
            continue;
        }
        const int version = avio_r8(pb);
        avio_skip(pb, version == 1 ? 3 + 16 : 3 + 8);  // flags, creation and modification times
        const int id = static_cast<int>(avio_rb32(pb));
        if (avio_feof(pb) != 0 || id != trackId) {
            continue;
        }
        SBox mdia{}, minf{};
        if (++matches > 1 || !OnlyChild(pb, trak, MKTAG('m', 'd', 'i', 'a'), &mdia) ||
            !OnlyChild(pb, mdia, MKTAG('m', 'i', 'n', 'f'), &minf) ||
            !OnlyChild(pb, minf, MKTAG('s', 't', 'b', 'l'), &track->stbl) ||
            !Children(pb, track->stbl.llBody, track->stbl.llEnd, &track->children)) {
            return false;
        }
    }
    return matches == 1;
}

// What the sample tables say of each sample, in decoding order.
struct SSamples {
    std::vector<int64_t> positions;
    std::vector<uint32_t> sizes;
    std::vector<int32_t> offsets;  // composition offsets; empty without a ctts box
    int32_t nDtsShift = 0;         // how much the demuxer moved decoding times back
};

struct SChunkRun {
    uint32_t nFirst;
    uint32_t nSamples;
};

// Every sample's size (stsz) and position (stco or co64, stsc), laid out as the demuxer lays
// them; false where the tables are not what it reads as they are.
bool ReadLayout(AVIOContext* pb, const std::vector<SBox>& stbl, SSamples* samples) {
    SBox stsd{}, stsz{}, stsc{}, stco{}, co64{}, unused{};
    uint32_t entries = 0;
    // One sample description: samples never switch to another (nor are left out as
    // belonging to another).
    if (CountOf(stbl, MKTAG('s', 't', 's', 'd'), &stsd) != 1 ||
        !OpenTable(pb, stsd, 0, 0, &entries) || entries != 1 ||
        CountOf(stbl, MKTAG('s', 't', 's', 'z'), &stsz) != 1 ||
        CountOf(stbl, MKTAG('s', 't', 'z', '2'), &unused) != 0 ||
        CountOf(stbl, MKTAG('s', 't', 's', 'c'), &stsc) != 1) {
        return false;
    }
    const int stcoCount = CountOf(stbl, MKTAG('s', 't', 'c', 'o'), &stco);
    const int co64Count = CountOf(stbl, MKTAG('c', 'o', '6', '4'), &co64);
    if (stcoCount + co64Count != 1) {
        return false;
    }
    // An empty sync sample table makes the demuxer parse the packets for key frames.
    SBox stss{};
    const int stssCount = CountOf(stbl, MKTAG('s', 't', 's', 's'), &stss);
    if (stssCount > 1 ||
        (stssCount == 1 && (!OpenTable(pb, stss, 0, 4, &entries) || entries == 0))) {
        return false;
    }

    if (avio_seek(pb, stsz.llBody + 4, SEEK_SET) != stsz.llBody + 4) {
        return false;
    }
    const uint32_t constantSize = avio_rb32(pb);
    uint32_t count = 0;
    // Composition offsets come with frames of varying sizes: a constant size is left to the
    // scan, as are the demuxer's corrections of it.
    if (constantSize != 0 || !OpenTable(pb, stsz, 4, 4, &count) || count == 0) {
        return false;
    }
    samples->sizes.resize(count);
    for (uint32_t& size : samples->sizes) {
        size = avio_rb32(pb);
        if (size > kMaxSampleSize) {
            return false;
        }
    }

    const bool wide = co64Count == 1;
    const SBox& offsets = wide ? co64 : stco;
    uint32_t chunkCount = 0;
    if (!OpenTable(pb, offsets, 0, wide ? 8 : 4, &chunkCount) || chunkCount == 0) {
        return false;
    }
    std::vector<int64_t> chunks(chunkCount);
    for (int64_t& chunk : chunks) {
        chunk = wide ? static_cast<int64_t>(avio_rb64(pb)) : static_cast<int64_t>(avio_rb32(pb));
        if (chunk < 0) {
            return false;
        }
    }

    uint32_t runCount = 0;
    if (!OpenTable(pb, stsc, 0, 12, &runCount) || runCount == 0) {
        return false;
    }
    std::vector<SChunkRun> runs(runCount);
    for (uint32_t i = 0; i < runCount; ++i) {
        runs[i].nFirst = avio_rb32(pb);
        runs[i].nSamples = avio_rb32(pb);
        const uint32_t description = avio_rb32(pb);
        // Runs the demuxer would mend are left to the scan.
        if (runs[i].nFirst < (i == 0 ? 1U : runs[i - 1].nFirst + 1) || runs[i].nSamples < 1 ||
            runs[i].nSamples > static_cast<uint32_t>(INT_MAX) || description != 1) {
            return false;
        }
    }
    if (avio_feof(pb) != 0 || runs.back().nFirst > chunkCount) {
        return false;
    }

    samples->positions.reserve(count);
    size_t run = 0;
    for (uint32_t chunk = 0; chunk < chunkCount; ++chunk) {
        while (run + 1 < runs.size() && chunk + 1 == runs[run + 1].nFirst) {
            ++run;
        }
        int64_t at = chunks[chunk];
        for (uint32_t j = 0; j < runs[run].nSamples; ++j) {
            const size_t sample = samples->positions.size();
            if (sample >= count) {
                return false;  // the demuxer cuts its index short here
            }
            samples->positions.push_back(at);
            at += samples->sizes[sample];
        }
    }
    return samples->positions.size() == count;
}

// The composition offset of every sample (ctts, versions 0 and 1 alike: FFmpeg reads both as
// signed) and the shift FFmpeg 5.1 derives from the negative ones; false where it would drop
// or cut the table.
bool ReadOffsets(AVIOContext* pb, const SBox& ctts, SSamples* samples) {
    uint32_t entries = 0;
    if (!OpenTable(pb, ctts, 0, 8, &entries)) {
        return false;
    }
    const size_t count = samples->positions.size();
    samples->offsets.reserve(count);
    for (uint32_t i = 0; i < entries; ++i) {
        const auto repeat = static_cast<int32_t>(avio_rb32(pb));
        int32_t offset = static_cast<int32_t>(avio_rb32(pb));
        if (repeat <= 0) {
            continue;  // ignored by the demuxer, shift included
        }
        const bool counted = static_cast<uint64_t>(i) + 2 < entries;
        // The demuxer throws the whole table away at such an offset.
        if (counted && (offset < -(1 << 28) || offset > (1 << 28))) {
            return false;
        }
        if (static_cast<size_t>(repeat) > count - samples->offsets.size()) {
            return false;  // more offsets than samples
        }
        samples->offsets.insert(samples->offsets.end(), static_cast<size_t>(repeat), offset);
        // Only entries before the last two move decoding times (as FFmpeg 5.1 does).
        if (counted && offset < 0) {
            offset = offset == INT_MIN ? INT_MIN + 1 : offset;
            samples->nDtsShift = std::max(samples->nDtsShift, -offset);
        }
    }
    return avio_feof(pb) == 0 && samples->offsets.size() == count;
}

// Reads H.264 SPS fields bit by bit, emulation prevention bytes left out.
class SBitReader {
public:
    SBitReader(const uint8_t* data, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            if (i >= 2 && data[i] == 3 && data[i - 1] == 0 && data[i - 2] == 0) {
                continue;
            }
            m_bytes.push_back(data[i]);
        }
    }
    bool Over() const { return m_bOver; }
    uint32_t Bit() {
        if (m_nBit >= m_bytes.size() * 8) {
            m_bOver = true;
            return 0;
        }
        const uint32_t bit = (m_bytes[m_nBit / 8] >> (7 - m_nBit % 8)) & 1;
        ++m_nBit;
        return bit;
    }
    uint32_t Bits(int n) {
        uint32_t value = 0;
        while (n-- > 0) {
            value = (value << 1) | Bit();
        }
        return value;
    }
    uint32_t Ue() {
        int zeros = 0;
        while (Bit() == 0 && !m_bOver) {
            if (++zeros > 31) {
                m_bOver = true;
                return 0;
            }
        }
        return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + Bits(zeros));
    }
    int32_t Se() {
        const uint32_t code = Ue();
        return (code & 1) != 0 ? static_cast<int32_t>((code + 1) / 2)
                               : -static_cast<int32_t>(code / 2);
    }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_nBit = 0;
    bool m_bOver = false;
};

// max_num_ref_frames of an H.264 sequence parameter set (its NAL header included); -1 when
// it cannot be read.
int ReferenceFrames(const uint8_t* nal, size_t size) {
    if (size < 4) {
        return -1;
    }
    SBitReader bits(nal + 1, size - 1);
    const uint32_t profile = bits.Bits(8);
    bits.Bits(16);  // constraint flags, level
    bits.Ue();      // seq_parameter_set_id
    static const uint32_t kHighProfiles[] = {100, 110, 122, 244, 44,  83,  86,
                                             118, 128, 138, 139, 134, 135, 144};
    if (std::find(std::begin(kHighProfiles), std::end(kHighProfiles), profile) !=
        std::end(kHighProfiles)) {
        const uint32_t chroma = bits.Ue();
        if (chroma == 3) {
            bits.Bit();  // separate_colour_plane_flag
        }
        bits.Ue();   // bit_depth_luma_minus8
        bits.Ue();   // bit_depth_chroma_minus8
        bits.Bit();  // qpprime_y_zero_transform_bypass_flag
        if (bits.Bit() != 0) {
            for (int list = 0; list < (chroma != 3 ? 8 : 12) && !bits.Over(); ++list) {
                if (bits.Bit() == 0) {
                    continue;
                }
                int last = 8, next = 8;
                for (int j = 0; j < (list < 6 ? 16 : 64) && !bits.Over(); ++j) {
                    if (next != 0) {
                        // delta_scale lies in -128..127: anything else is no SPS.
                        const int32_t delta = bits.Se();
                        if (delta < -128 || delta > 127) {
                            return -1;
                        }
                        next = (last + delta + 256) % 256;
                    }
                    last = next == 0 ? last : next;
                }
            }
        }
    }
    bits.Ue();  // log2_max_frame_num_minus4
    const uint32_t order = bits.Ue();
    if (order == 0) {
        bits.Ue();  // log2_max_pic_order_cnt_lsb_minus4
    } else if (order == 1) {
        bits.Bit();
        bits.Se();
        bits.Se();
        const uint32_t cycle = bits.Ue();
        if (cycle > 255) {
            return -1;
        }
        for (uint32_t i = 0; i < cycle; ++i) {
            bits.Se();
        }
    }
    const uint32_t references = bits.Ue();
    return bits.Over() || references > 16 ? -1 : static_cast<int>(references);
}

// The size of the NAL length fields of an avcC; 0 when the stream's parameter sets do not
// rule out FFmpeg's guess that any intra picture of a stream with one reference frame is a
// key frame (or are not an avcC).
int LengthSizeOfAvcC(const AVCodecParameters* codec) {
    const uint8_t* data = codec->extradata;
    const int size = codec->extradata_size;
    if (data == nullptr || size < 7 || data[0] != 1) {
        return 0;
    }
    const int sets = data[5] & 0x1F;
    int at = 6;
    for (int i = 0; i < sets; ++i) {
        if (at + 2 > size) {
            return 0;
        }
        const int length = (data[at] << 8) | data[at + 1];
        at += 2;
        if (length > size - at || ReferenceFrames(data + at, static_cast<size_t>(length)) < 2) {
            return 0;
        }
        at += length;
    }
    return sets > 0 ? (data[4] & 3) + 1 : 0;
}

// Whether the H.264 sample at pos holds an IDR slice before any other slice: what FFmpeg's
// parser, which decides the key flags of H.264 packets in MP4, takes for a key frame without
// more (a recovery point or an intra picture in an open GOP is left to the scan). Reads the
// NAL unit headers only, a few bytes each: past the reader's buffer, which would fetch a
// buffer's worth at each key frame.
bool HoldsIdr(AVIOContext* pb, int64_t pos, int64_t size, int lengthSize) {
    struct SDirect {
        AVIOContext* pb;
        int nWas;
        ~SDirect() { pb->direct = nWas; }
    } direct{pb, pb->direct};
    pb->direct = 1;
    const int64_t end = pos + size;
    for (int64_t at = pos; at + lengthSize < end;) {
        uint8_t head[5] = {};
        if (avio_seek(pb, at, SEEK_SET) != at ||
            avio_read(pb, head, lengthSize + 1) != lengthSize + 1) {
            return false;
        }
        int64_t length = 0;
        for (int i = 0; i < lengthSize; ++i) {
            length = (length << 8) | head[i];
        }
        const int type = head[lengthSize] & 0x1F;
        if (length < 1 || length > end - at - lengthSize) {
            return false;
        }
        if (type == 5) {
            return true;
        }
        if (type >= 1 && type <= 4) {
            return false;
        }
        at += lengthSize + length;
    }
    return false;
}

// Where the demuxer's options or the format's flags would give other times than read here.
bool DefaultTiming(AVFormatContext* format) {
    int64_t advanced = 0;
    int64_t ignore = 1;
    return av_opt_get_int(format->priv_data, "advanced_editlist", 0, &advanced) >= 0 &&
           av_opt_get_int(format->priv_data, "ignore_editlist", 0, &ignore) >= 0 && advanced == 1 &&
           ignore == 0 && (format->flags & AVFMT_FLAG_IGNDTS) == 0;
}

// The sample an index entry is, found by its position.
class SSampleFinder {
public:
    explicit SSampleFinder(const SSamples& samples) : m_samples(samples) {
        for (size_t i = 0; i < samples.positions.size(); ++i) {
            m_byPos.emplace_back(samples.positions[i], i);
        }
        std::sort(m_byPos.begin(), m_byPos.end());
        for (size_t i = 1; i < m_byPos.size(); ++i) {
            m_bAmbiguous = m_bAmbiguous || m_byPos[i].first == m_byPos[i - 1].first;
        }
    }
    bool Ambiguous() const { return m_bAmbiguous; }
    int64_t Find(const AVIndexEntry& entry) const {
        auto it =
            std::lower_bound(m_byPos.begin(), m_byPos.end(), std::make_pair(entry.pos, size_t{0}));
        if (it == m_byPos.end() || it->first != entry.pos ||
            m_samples.sizes[it->second] != static_cast<uint32_t>(entry.size)) {
            return -1;
        }
        return static_cast<int64_t>(it->second);
    }

private:
    const SSamples& m_samples;
    std::vector<std::pair<int64_t, size_t>> m_byPos;
    bool m_bAmbiguous = false;
};

bool BuildList(AVFormatContext* format, AVStream* st, const SSamples& samples, int lengthSize,
               SPacketList* list) {
    const SSampleFinder finder(samples);
    if (finder.Ambiguous()) {
        return false;
    }
    const int count = avformat_index_get_entries_count(st);
    if (count <= 0) {
        return false;
    }
    SPacketList table;
    table.packets.reserve(static_cast<size_t>(count));
    bool seenKey = false;
    int64_t lastDts = INT64_MIN;
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(st, i);
        const int64_t sample = entry != nullptr ? finder.Find(*entry) : -1;
        // Decoding times going back would make FFmpeg drop some of them.
        if (sample < 0 || entry->timestamp == AV_NOPTS_VALUE || entry->timestamp < lastDts) {
            return false;
        }
        lastDts = entry->timestamp;
        const int64_t offset =
            samples.offsets.empty()
                ? 0
                : int64_t{samples.nDtsShift} + samples.offsets[static_cast<size_t>(sample)];
        int64_t pts = 0;
        if (__builtin_add_overflow(entry->timestamp, offset, &pts)) {
            return false;
        }
        bool key = (entry->flags & AVINDEX_KEYFRAME) != 0;
        if (key && lengthSize > 0 && !HoldsIdr(format->pb, entry->pos, entry->size, lengthSize)) {
            return false;
        }
        KeepPacket(&table, {pts, entry->timestamp, entry->pos, key, false, false, entry->size},
                   (entry->flags & AVINDEX_DISCARD_FRAME) != 0, &seenKey);
    }
    *list = std::move(table);
    return true;
}

}  // namespace

bool ReadMovCompositionTable(AVFormatContext* format, int stream, SPacketList* list) {
    AVStream* st = format->streams[stream];
    AVIOContext* pb = format->pb;
    if (pb == nullptr || !DefaultTiming(format)) {
        return false;
    }
    // The demuxer has H.264 packets parsed, and their key flags are the parser's; of the
    // other codecs that may reorder frames, those it has parsed (MPEG-1, VC-1) are scanned.
    const AVCodecID codec = st->codecpar->codec_id;
    const bool h264 = codec == AV_CODEC_ID_H264;
    const int lengthSize = h264 ? LengthSizeOfAvcC(st->codecpar) : 0;
    if (h264 ? lengthSize == 0
             : codec != AV_CODEC_ID_HEVC && codec != AV_CODEC_ID_MPEG2VIDEO &&
                   codec != AV_CODEC_ID_MPEG4) {
        return false;
    }
    // Reading the tables moves the demuxer's reading position: it goes back, whatever the
    // outcome.
    struct SResume {
        AVIOContext* pb;
        int64_t llAt;
        ~SResume() { avio_seek(pb, llAt, SEEK_SET); }
    } resume{pb, avio_tell(pb)};
    STrackBoxes track;
    SSamples samples;
    if (!FindTrack(pb, st->id, &track) || !ReadLayout(pb, track.children, &samples)) {
        return false;
    }
    SBox ctts{};
    const int offsetTables = CountOf(track.children, MKTAG('c', 't', 't', 's'), &ctts);
    if (offsetTables > 1 || (offsetTables == 1 && !ReadOffsets(pb, ctts, &samples))) {
        return false;
    }
    return BuildList(format, st, samples, lengthSize, list);
}
