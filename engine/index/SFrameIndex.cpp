#include "engine/index/SFrameIndex.h"

#include <algorithm>
#include <limits>

#include "engine/index/CodedKeyFrames.h"
#include "engine/index/ContainerTable.h"
#include "engine/index/SKeptIndex.h"

namespace {

// The pictures (VOPs) of an MPEG-4 part 2 packet: how many, and whether the first is a
// B-VOP.
struct SVops {
    int nCount = 0;
    bool bFirstBidirectional = false;
};
SVops ReadVops(const AVPacket* packet) {
    SVops vops;
    const uint8_t* data = packet->data;
    for (int i = 0; i + 4 < packet->size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB6) {
            if (vops.nCount++ == 0) {
                vops.bFirstBidirectional = (data[i + 4] >> 6) == 2;
            }
        }
    }
    return vops;
}

// Gives every packet of an MPEG-4 part 2 stream its presentation time from the order of its
// pictures, and *retimed the pairs (decoding time, presentation time) sorted; false when
// two packets share a decoding time.
bool RetimeByPictureOrder(std::vector<SPacketRecord>& packets,
                          std::vector<std::pair<int64_t, int64_t>>* retimed) {
    // B-VOPs are never references, so the pictures are shown in this order: each B-VOP as
    // it comes, each I- or P-VOP when the next one comes (and the last at the end).
    int64_t step = 0;
    for (size_t i = 1; i < packets.size() && step <= 0; ++i) {
        if (__builtin_sub_overflow(packets[i].llDts, packets[i - 1].llDts, &step)) {
            return false;
        }
    }
    if (step <= 0) {
        step = 1;
    }
    const int64_t first = packets.front().llDts;
    // Times that do not fit (decoding times far apart, in a damaged file) are no order.
    bool fits = true;
    int64_t shown = 0;
    auto timeOf = [&](int64_t place) {
        int64_t offset = 0;
        int64_t time = 0;
        fits = fits && !__builtin_mul_overflow(step, place, &offset) &&
               !__builtin_add_overflow(first, offset, &time);
        return time;
    };
    SPacketRecord* held = nullptr;
    for (SPacketRecord& p : packets) {
        if (p.bBidirectional) {
            p.llPts = timeOf(shown++);
            continue;
        }
        if (held != nullptr) {
            held->llPts = timeOf(shown++);
        }
        held = &p;
    }
    if (held != nullptr) {
        held->llPts = timeOf(shown++);
    }
    retimed->clear();
    if (!fits) {
        return false;
    }
    for (const SPacketRecord& p : packets) {
        retimed->emplace_back(p.llDts, p.llPts);
    }
    std::sort(retimed->begin(), retimed->end());
    for (size_t i = 1; i < retimed->size(); ++i) {
        if ((*retimed)[i].first == (*retimed)[i - 1].first) {
            retimed->clear();
            return false;
        }
    }
    return true;
}

// Whether the stream's pictures are shown in the order they are decoded: no codec delay
// and a codec that cannot reorder.
bool ShownAsDecoded(const AVStream* st) {
    const AVCodecDescriptor* codec = avcodec_descriptor_get(st->codecpar->codec_id);
    return codec != nullptr && (codec->props & AV_CODEC_PROP_REORDER) == 0 &&
           st->codecpar->video_delay == 0;
}

bool IsMpeg4(const AVFormatContext* format, int stream) {
    return format->streams[stream]->codecpar->codec_id == AV_CODEC_ID_MPEG4;
}

// Reads every packet of the stream, telling watch (if any) of each before it is listed;
// false (and *why) when no packet could be allocated or watch stopped the reading.
bool ScanPackets(AVFormatContext* format, int stream, SPacketList* list, std::string* why,
                 const SFrameIndex::SPacketWatch& watch = {}) {
    // Only this stream's packets are read into memory.
    std::vector<AVDiscard> discards;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        discards.push_back(format->streams[i]->discard);
        if (static_cast<int>(i) != stream) {
            format->streams[i]->discard = AVDISCARD_ALL;
        }
    }
    std::vector<SPacketRecord>& packets = list->packets;
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) {
        if (why != nullptr) {
            *why = "out of memory";
        }
        return false;
    }
    bool seenKey = false;
    int readErrors = 0;
    // MPEG-4 part 2 in AVI: the container stores no presentation times, and those FFmpeg
    // guesses for B-VOPs are one frame late; the order is worked out from the VOP types.
    const bool mpeg4 = IsMpeg4(format, stream);
    const AVCodecID codec = format->streams[stream]->codecpar->codec_id;
    bool stopped = false;
    auto listing = [&](bool key) {
        stopped = stopped || (watch && !watch(*list, key));
        return !stopped;
    };
    while (!stopped) {
        const int result = av_read_frame(format, packet);
        if (result == AVERROR_EXIT) {
            stopped = true;  // interrupted: the packets read are not all of them
            break;
        }
        if (result < 0) {
            const bool atEnd =
                result == AVERROR_EOF || (format->pb != nullptr && avio_feof(format->pb) != 0);
            // Read errors the demuxer gets past are skipped, as the decoder skips them.
            if (atEnd || ++readErrors > 256) {
                break;
            }
            continue;
        }
        if (packet->stream_index == stream) {
            const bool key = StartsKeyFrame(codec, packet);
            if ((packet->flags & AV_PKT_FLAG_DISCARD) != 0) {
                list->bAnyDiscard = true;
                // Dropped by the decoder, but still a place decoding can start from.
                if (key && listing(key)) {
                    packets.push_back(
                        {INT64_MIN, packet->dts, packet->pos, true, false, true, packet->size});
                    seenKey = true;
                }
            } else if ((seenKey || key) && listing(key)) {
                seenKey = true;
                const SVops vops = mpeg4 ? ReadVops(packet) : SVops{};
                // "Packed" B-frames (a P- and a B-VOP in one packet, a placeholder in the
                // next) are not told apart here: such a stream is not retimed.
                list->bPacked = list->bPacked || vops.nCount > 1;
                packets.push_back({packet->pts, packet->dts, packet->pos, key,
                                   vops.bFirstBidirectional, false, packet->size});
            }
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        format->streams[i]->discard = discards[i];
    }
    if (stopped && why != nullptr) {
        *why = "the reading was stopped";
    }
    return !stopped;
}

}  // namespace

std::unique_ptr<SFrameIndex> SFrameIndex::Build(AVFormatContext* format, int stream,
                                                std::string* why, bool keep) {
    bool scan = false;
    std::unique_ptr<SFrameIndex> index = WithoutScan(format, stream, &scan, why, keep);
    return index || !scan ? std::move(index) : ScanWatched(format, stream, why, {}, keep);
}

std::unique_ptr<SFrameIndex> SFrameIndex::WithoutScan(AVFormatContext* format, int stream,
                                                      bool* scan, std::string* why, bool keep) {
    SPacketList list;
    EOrigin origin = EOrigin::Table;
    *scan = false;
    bool indexed = true;
    if (!ReadContainerTable(format, stream, &list)) {
        const SKeptIndex kept(format->url != nullptr ? format->url : "", stream, keep);
        origin = EOrigin::Kept;
        if (!kept.Load(&list, ShownAsDecoded(format->streams[stream]), &indexed)) {
            *scan = true;
            return nullptr;
        }
    }
    std::unique_ptr<SFrameIndex> index = FromPackets(list, IsMpeg4(format, stream), why);
    if (index) {
        index->m_eOrigin = origin;
    }
    if ((index != nullptr) != indexed) {
        // Kept packets that do not make what their scan made: only a scan tells, and it
        // replaces them.
        *scan = true;
        return nullptr;
    }
    return index;
}

std::unique_ptr<SFrameIndex> SFrameIndex::ScanWatched(AVFormatContext* format, int stream,
                                                      std::string* why, const SPacketWatch& watch,
                                                      bool keep) {
    // Made before the reading: a file that changes meanwhile is not kept.
    const SKeptIndex kept(format->url != nullptr ? format->url : "", stream, keep);
    SPacketList list;
    if (!ScanPackets(format, stream, &list, why, watch)) {
        return nullptr;
    }
    std::string bytes = kept.Encode(list);
    std::unique_ptr<SFrameIndex> index = FromPackets(list, IsMpeg4(format, stream), why);
    kept.Store(std::move(bytes), index != nullptr);
    return index;
}

std::unique_ptr<SFrameIndex> SFrameIndex::Empty() {
    std::unique_ptr<SFrameIndex> index(new SFrameIndex);
    index->m_bPartial = true;
    return index;
}

std::unique_ptr<SFrameIndex> SFrameIndex::AsComplete() const {
    std::unique_ptr<SFrameIndex> index(new SFrameIndex(*this));
    index->m_bPartial = false;
    return index;
}

std::unique_ptr<SFrameIndex> SFrameIndex::Settled(const SPacketList& list, size_t cutKey,
                                                  AVCodecID codec) {
    const std::vector<SPacketRecord>& packets = list.packets;
    // The retiming of MPEG-4 part 2 takes its step from the first two packets.
    const size_t least = codec == AV_CODEC_ID_MPEG4 ? 2 : 1;
    if (cutKey < least || cutKey >= packets.size()) {
        return nullptr;
    }
    SPacketList read = list;
    std::unique_ptr<SFrameIndex> index = FromPackets(read, codec == AV_CODEC_ID_MPEG4, nullptr);
    if (!index) {
        return nullptr;
    }
    int64_t count = 0;
    if (index->m_bCounting) {
        // Decoding order is the order shown: every packet read is a frame for good.
        count = index->m_llCountedFrames;
    } else {
        // Whatever comes later in decoding order is shown after the earliest picture of
        // the last GOP read in full, its leading pictures included.
        int64_t threshold = std::numeric_limits<int64_t>::max();
        for (size_t i = cutKey; i < packets.size(); ++i) {
            const int64_t pts =
                index->Retimed() ? index->ShownAt(packets[i].llDts) : packets[i].llPts;
            if (!packets[i].bDropped && pts != AV_NOPTS_VALUE) {
                threshold = std::min(threshold, pts);
            }
        }
        count = std::lower_bound(index->m_pts.begin(), index->m_pts.end(), threshold) -
                index->m_pts.begin();
        index->m_pts.resize(static_cast<size_t>(count));
        index->m_keyOfFrame.resize(static_cast<size_t>(count));
    }
    index->m_bytes.resize(static_cast<size_t>(count));
    if (count == 0) {
        return nullptr;
    }
    index->m_llCountedFrames = index->m_bCounting ? count : 0;
    index->m_llLongestGop = 0;
    index->MeasureGops();
    index->m_bPartial = true;
    index->m_llCoveredDts = packets.back().llDts;
    index->m_llCoveredPos = packets.back().llPos;
    return index;
}

bool SFrameIndex::Covers(const AVPacket* packet) const {
    if (!m_bPartial) {
        return true;
    }
    if (packet->dts != AV_NOPTS_VALUE && m_llCoveredDts != AV_NOPTS_VALUE) {
        return packet->dts <= m_llCoveredDts;
    }
    return packet->pos >= 0 && m_llCoveredPos >= 0 && packet->pos <= m_llCoveredPos;
}

bool SFrameIndex::BeyondKnown(int64_t pts, int64_t number) const {
    if (!m_bPartial) {
        return false;
    }
    if (Count() == 0) {
        return true;
    }
    return m_bCounting ? number >= Count() : pts > m_pts.back();
}

std::unique_ptr<SFrameIndex> SFrameIndex::Scan(AVFormatContext* format, int stream,
                                               std::string* why) {
    SPacketList list;
    return ScanPackets(format, stream, &list, why) ? FromPackets(list, IsMpeg4(format, stream), why)
                                                   : nullptr;
}

std::unique_ptr<SFrameIndex> SFrameIndex::FromPackets(SPacketList& list, bool mpeg4,
                                                      std::string* why) {
    auto fail = [&](const std::string& reason) {
        if (why != nullptr) {
            *why = reason;
        }
        return std::unique_ptr<SFrameIndex>();
    };
    std::vector<SPacketRecord>& packets = list.packets;
    // Decoding starts at a key frame: every frame needs one before it.
    if (packets.empty() || !packets.front().bKey) {
        return fail("no key frame found");
    }
    bool anyPts = false;
    bool allPts = true;
    bool allDts = true;
    for (const SPacketRecord& p : packets) {
        if (p.bDropped) {
            continue;
        }
        anyPts = anyPts || p.llPts != AV_NOPTS_VALUE;
        allPts = allPts && p.llPts != AV_NOPTS_VALUE;
        allDts = allDts && p.llDts != AV_NOPTS_VALUE;
    }
    const bool anyDiscard = list.bAnyDiscard;
    const bool packed = list.bPacked;

    std::unique_ptr<SFrameIndex> index(new SFrameIndex);
    if (mpeg4 && !packed && !allPts && allDts && !anyDiscard &&
        RetimeByPictureOrder(packets, &index->m_retimed)) {
        anyPts = allPts = true;
    }
    // Reserved exactly, and the packets let go of once read: a long file's index is held
    // once, not twice over.
    size_t keys = 0;
    size_t shown = 0;
    for (const SPacketRecord& p : packets) {
        keys += p.bKey ? 1 : 0;
        shown += p.llPts != INT64_MIN ? 1 : 0;
    }
    index->m_keys.reserve(keys);
    struct SRelease {
        std::vector<SPacketRecord>& packets;
        ~SRelease() { std::vector<SPacketRecord>().swap(packets); }
    } release{packets};
    if (!anyPts) {
        // Decoding order only: every packet from the first key frame on gives one frame,
        // and frames before a key frame never come after it (closed GOPs).
        if (!allDts || anyDiscard) {
            return fail("packets carry no timestamps");
        }
        index->m_bCounting = true;
        index->m_bytes.reserve(packets.size());
        int64_t n = 0;
        for (const SPacketRecord& p : packets) {
            if (p.bKey) {
                index->m_keys.push_back({p.llDts, AV_NOPTS_VALUE, p.llPos, n});
            }
            index->m_bytes.push_back(p.nBytes);
            ++n;
        }
        index->m_llCountedFrames = n;
        index->MeasureGops();
        return index;
    }
    if (!allPts) {
        return fail("some packets carry no presentation time");
    }
    // Pictures shown before the first key frame reference pictures that are not in
    // the file (an open GOP cut at its start).
    const int64_t firstShown = packets.front().llPts;
    struct SFrameRecord {
        int64_t llPts;
        uint32_t nKey;
        int32_t nBytes;
    };
    std::vector<SFrameRecord> frames;
    frames.reserve(shown);
    // The key each packet decodes from: the last one before it in decoding order that
    // is shown no later than it (a picture shown before its key frame is a leading
    // picture of an open GOP and needs the key before). No picture is shown before many
    // key frames decoded before it: looking further back than that is a damaged file's
    // way to take time squared in its length.
    constexpr size_t kMostKeysBack = 64;
    for (const SPacketRecord& p : packets) {
        if (p.bKey) {
            index->m_keys.push_back({p.llDts, p.llPts, p.llPos, 0});
        }
        if (p.llPts == INT64_MIN || p.llPts < firstShown) {
            continue;
        }
        const size_t last = index->m_keys.size() - 1;
        size_t k = last;
        while (k > 0 && index->m_keys[k].llPts > p.llPts) {
            if (last - --k > kMostKeysBack) {
                return fail("a picture is shown long before key frames decoded ahead of it");
            }
        }
        frames.push_back({p.llPts, static_cast<uint32_t>(k), p.nBytes});
    }
    std::vector<SPacketRecord>().swap(packets);
    std::sort(frames.begin(), frames.end(),
              [](const SFrameRecord& a, const SFrameRecord& b) { return a.llPts < b.llPts; });
    for (size_t i = 1; i < frames.size(); ++i) {
        if (frames[i].llPts == frames[i - 1].llPts) {
            return fail("two frames share a presentation time");
        }
    }
    if (frames.empty()) {
        return fail("no frame to show");
    }
    index->m_pts.reserve(frames.size());
    index->m_keyOfFrame.reserve(frames.size());
    index->m_bytes.reserve(frames.size());
    for (const SFrameRecord& f : frames) {
        index->m_pts.push_back(f.llPts);
        index->m_keyOfFrame.push_back(f.nKey);
        index->m_bytes.push_back(f.nBytes);
    }
    index->MeasureGops();
    return index;
}

int64_t SFrameIndex::ShownAt(int64_t dts) const {
    auto it = std::lower_bound(m_retimed.begin(), m_retimed.end(),
                               std::make_pair(dts, std::numeric_limits<int64_t>::min()));
    return it != m_retimed.end() && it->first == dts ? it->second : AV_NOPTS_VALUE;
}

void SFrameIndex::MeasureGops() {
    int64_t gop = 0;
    for (int64_t n = 0; n < Count(); ++n) {
        gop = n > 0 && KeyFor(n) == KeyFor(n - 1) ? gop + 1 : 1;
        m_llLongestGop = std::max(m_llLongestGop, gop);
    }
}

int64_t SFrameIndex::FrameAt(int64_t pts) const {
    auto it = std::lower_bound(m_pts.begin(), m_pts.end(), pts);
    return it != m_pts.end() && *it == pts ? it - m_pts.begin() : -1;
}

bool SFrameIndex::IsKeyFrame(int64_t n) const {
    const SKey& key = m_keys[KeyFor(n)];
    return m_bCounting ? key.llFirstFrame == n : key.llPts == PtsOf(n);
}

size_t SFrameIndex::KeyFor(int64_t n) const {
    if (!m_bCounting) {
        return m_keyOfFrame[static_cast<size_t>(n)];
    }
    auto it = std::upper_bound(m_keys.begin(), m_keys.end(), n,
                               [](int64_t v, const SKey& k) { return v < k.llFirstFrame; });
    return it == m_keys.begin() ? 0 : static_cast<size_t>(it - m_keys.begin() - 1);
}

int64_t SFrameIndex::KeyOfPacket(const AVPacket* packet) const {
    for (size_t k = 0; k < m_keys.size(); ++k) {
        const SKey& key = m_keys[k];
        const bool match = key.llDts != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE
                               ? key.llDts == packet->dts
                           : key.llPos >= 0 && packet->pos >= 0 ? key.llPos == packet->pos
                                                                : key.llPts == packet->pts;
        if (match) {
            return static_cast<int64_t>(k);
        }
    }
    return -1;
}
