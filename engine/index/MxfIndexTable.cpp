#include "engine/index/MxfIndexTable.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/intreadwrite.h>
}

namespace {

using SKey = std::array<uint8_t, 16>;

// Every edit unit holds at least its picture's KLV: a 16-byte key and a length.
constexpr int64_t kLeastUnitBytes = 17;

// Keys are compared without their eighth byte (the registry's version number), as
// readers do.
bool KeyStarts(const SKey& key, std::initializer_list<uint8_t> prefix) {
    size_t i = 0;
    for (uint8_t b : prefix) {
        if (i != 7 && key[i] != b) {
            return false;
        }
        ++i;
    }
    return true;
}

bool IsPartitionPack(const SKey& k) {
    return KeyStarts(
               k, {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01, 0x01}) &&
           k[13] >= 2 && k[13] <= 4;
}
bool IsRandomIndexPack(const SKey& k) {
    return KeyStarts(k, {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01,
                         0x01, 0x11, 0x01});
}
bool IsIndexSegment(const SKey& k) {
    return KeyStarts(k, {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x01, 0x02, 0x01,
                         0x01, 0x10, 0x01});
}
// A generic container essence element (picture, sound, data...).
bool IsElement(const SKey& k) {
    return KeyStarts(k, {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01});
}
bool IsPicture(const SKey& k) {
    return IsElement(k) && (k[12] == 0x05 || k[12] == 0x15);  // SDTI-CP or GC picture item
}
// The first KLV of a partition's essence, as the demuxer counts it: an element, a system
// item, an encrypted triplet or another maker's element.
bool StartsEssence(const SKey& k) {
    return IsElement(k) ||
           KeyStarts(k, {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01,
                         0x04, 0x01, 0x01}) ||
           KeyStarts(k, {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01,
                         0x14, 0x02, 0x01}) ||
           KeyStarts(k, {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x04, 0x01, 0x07, 0x0d, 0x01, 0x03, 0x01,
                         0x02, 0x7e, 0x01}) ||
           KeyStarts(k, {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0e, 0x04, 0x03, 0x01}) ||
           KeyStarts(k, {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x02, 0x01, 0x0a, 0x0e, 0x0f, 0x03, 0x01});
}

struct SKlv {
    SKey key{};
    int64_t llAt = 0;     // the key
    int64_t llValue = 0;  // the value
    int64_t llLength = 0;
    int64_t End() const { return llValue + llLength; }
};

// The KLV at `at`, whole inside the file.
bool ReadKlv(AVIOContext* pb, int64_t at, int64_t size, SKlv* klv) {
    if (at < 0 || at + 17 > size || avio_seek(pb, at, SEEK_SET) != at ||
        avio_read(pb, klv->key.data(), 16) != 16 || klv->key[0] != 0x06) {
        return false;
    }
    uint64_t length = avio_r8(pb);
    int lengthBytes = 0;
    if ((length & 0x80) != 0) {
        lengthBytes = static_cast<int>(length & 0x7f);
        if (lengthBytes > 8) {
            return false;
        }
        length = 0;
        for (int i = 0; i < lengthBytes; ++i) {
            length = length << 8 | avio_r8(pb);
        }
    }
    klv->llAt = at;
    klv->llValue = at + 17 + lengthBytes;
    klv->llLength = static_cast<int64_t>(length);
    return avio_feof(pb) == 0 && length <= static_cast<uint64_t>(size) && klv->End() <= size;
}

bool ReadBytes(AVIOContext* pb, int64_t at, int64_t count, std::vector<uint8_t>* bytes) {
    if (count < 0 || count > (64 << 20) || avio_seek(pb, at, SEEK_SET) != at) {
        return false;
    }
    bytes->resize(static_cast<size_t>(count));
    return count == 0 || avio_read(pb, bytes->data(), static_cast<int>(count)) == count;
}

struct SPartition {
    int64_t llAt = 0;
    int nKind = 0;  // 2 header, 3 body, 4 footer
    int64_t llPrevious = 0;
    int64_t llFooter = 0;
    int64_t llBodyOffset = 0;  // where its essence starts in the container's stream
    uint32_t nBodySid = 0;
    int64_t llEssence = -1;  // the first essence KLV
    int64_t llEnd = 0;       // the next partition, or the end of the file
};

bool ReadPartitionPack(AVIOContext* pb, int64_t at, int64_t size, SPartition* p, SKlv* pack) {
    std::vector<uint8_t> v;
    if (!ReadKlv(pb, at, size, pack) || !IsPartitionPack(pack->key) || pack->llLength < 88 ||
        !ReadBytes(pb, pack->llValue, 64, &v)) {
        return false;
    }
    p->llAt = at;
    p->nKind = pack->key[13];
    p->llPrevious = static_cast<int64_t>(AV_RB64(&v[16]));
    p->llFooter = static_cast<int64_t>(AV_RB64(&v[24]));
    p->llBodyOffset = static_cast<int64_t>(AV_RB64(&v[52]));
    p->nBodySid = AV_RB32(&v[60]);
    return static_cast<int64_t>(AV_RB64(&v[8])) == at && p->llBodyOffset >= 0;
}

// The partitions' offsets: from the Random Index Pack closing the file, else from the
// footer the header names, partition by partition back to the header.
bool PartitionOffsets(AVIOContext* pb, int64_t size, std::vector<int64_t>* offsets) {
    SKlv rip;
    if (avio_seek(pb, size - 4, SEEK_SET) == size - 4) {
        const int64_t length = avio_rb32(pb);
        if (length > 20 && length <= size && ReadKlv(pb, size - length, size, &rip) &&
            IsRandomIndexPack(rip.key) && rip.End() == size && (rip.llLength - 4) % 12 == 0) {
            std::vector<uint8_t> v;
            if (!ReadBytes(pb, rip.llValue, rip.llLength - 4, &v)) {
                return false;
            }
            for (size_t i = 0; i + 12 <= v.size(); i += 12) {
                offsets->push_back(static_cast<int64_t>(AV_RB64(&v[i + 4])));
            }
            return true;
        }
    }
    SPartition p;
    SKlv pack;
    if (!ReadPartitionPack(pb, 0, size, &p, &pack) || p.llFooter <= 0) {
        return false;  // still being written, or cut short
    }
    for (int64_t at = p.llFooter; offsets->size() < 100000;) {
        if (!ReadPartitionPack(pb, at, size, &p, &pack)) {
            return false;
        }
        offsets->push_back(at);
        if (at == 0) {
            return true;
        }
        if (p.llPrevious >= at) {
            return false;
        }
        at = p.llPrevious;
    }
    return false;
}

struct SDelta {
    uint8_t nSlice = 0;
    uint32_t nDelta = 0;
};

// Index entries, one per edit unit.
struct SEntries {
    std::vector<int8_t> temporal;  // TemporalOffset
    std::vector<uint8_t> flags;
    std::vector<uint64_t> offsets;       // StreamOffset
    std::vector<uint32_t> sliceOffsets;  // SliceCount per entry

    void Append(const SEntries& more) {
        temporal.insert(temporal.end(), more.temporal.begin(), more.temporal.end());
        flags.insert(flags.end(), more.flags.begin(), more.flags.end());
        offsets.insert(offsets.end(), more.offsets.begin(), more.offsets.end());
        sliceOffsets.insert(sliceOffsets.end(), more.sliceOffsets.begin(), more.sliceOffsets.end());
    }
    bool operator==(const SEntries& o) const {
        return temporal == o.temporal && flags == o.flags && offsets == o.offsets &&
               sliceOffsets == o.sliceOffsets;
    }
};

struct SSegment {
    AVRational rate{0, 1};
    int64_t llStart = -1;
    int64_t llDuration = -1;
    uint32_t nUnitBytes = 0;  // CBR: every edit unit this long
    uint32_t nIndexSid = 0;
    uint32_t nBodySid = 0;
    int nSlices = 0;
    std::vector<SDelta> deltas;
    SEntries entries;
};

// An Index Table Segment's local sets.
bool ParseSegment(const std::vector<uint8_t>& v, SSegment* s) {
    size_t entriesAt = 0;
    size_t entriesSize = 0;
    for (size_t at = 0; at + 4 <= v.size();) {
        const uint16_t tag = AV_RB16(&v[at]);
        const size_t n = AV_RB16(&v[at + 2]);
        const uint8_t* p = &v[at + 4];
        at += 4 + n;
        if (at > v.size()) {
            return false;
        }
        switch (tag) {
            case 0x3f0b:
                if (n == 8) {
                    s->rate = {static_cast<int>(AV_RB32(p)), static_cast<int>(AV_RB32(p + 4))};
                }
                break;
            case 0x3f0c:
                s->llStart = n == 8 ? static_cast<int64_t>(AV_RB64(p)) : -1;
                break;
            case 0x3f0d:
                s->llDuration = n == 8 ? static_cast<int64_t>(AV_RB64(p)) : -1;
                break;
            case 0x3f05:
                s->nUnitBytes = n == 4 ? AV_RB32(p) : 0;
                break;
            case 0x3f06:
                s->nIndexSid = n == 4 ? AV_RB32(p) : 0;
                break;
            case 0x3f07:
                s->nBodySid = n == 4 ? AV_RB32(p) : 0;
                break;
            case 0x3f08:
                s->nSlices = n == 1 ? p[0] : 0;
                break;
            case 0x3f09: {
                if (n < 8) {
                    return false;
                }
                const size_t count = AV_RB32(p);
                const size_t length = AV_RB32(p + 4);
                if (length < 6 || count > (n - 8) / length) {
                    return false;
                }
                for (size_t i = 0; i < count; ++i) {
                    const uint8_t* e = p + 8 + i * length;
                    s->deltas.push_back({e[1], AV_RB32(e + 2)});
                }
                break;
            }
            case 0x3f0a:
                entriesAt = static_cast<size_t>(p - v.data());
                entriesSize = n;
                break;
            default:
                break;
        }
    }
    if (entriesSize > 0) {
        // Read once the slice count is known, whatever order the tags came in.
        const uint8_t* p = v.data() + entriesAt;
        if (entriesSize < 8) {
            return false;
        }
        const size_t count = AV_RB32(p);
        const size_t length = AV_RB32(p + 4);
        const size_t slices = static_cast<size_t>(s->nSlices);
        if (length < 11 + 4 * slices || count > (entriesSize - 8) / length) {
            return false;
        }
        SEntries& entries = s->entries;
        entries.temporal.reserve(count);
        entries.flags.reserve(count);
        entries.offsets.reserve(count);
        entries.sliceOffsets.reserve(count * slices);
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* e = p + 8 + i * length;
            s->entries.temporal.push_back(static_cast<int8_t>(e[0]));
            s->entries.flags.push_back(e[2]);
            s->entries.offsets.push_back(AV_RB64(e + 3));
            for (size_t k = 0; k < slices; ++k) {
                s->entries.sliceOffsets.push_back(AV_RB32(e + 11 + 4 * k));
            }
        }
    }
    return s->llStart >= 0 && s->llDuration >= 0;
}

// Each partition's essence start, and the index table segments, read by walking the KLVs
// of each partition up to its first essence: header metadata and index sets only.
bool ReadPartitions(AVIOContext* pb, int64_t size, std::vector<SPartition>* partitions,
                    std::vector<SSegment>* segments) {
    std::vector<int64_t> offsets;
    if (!PartitionOffsets(pb, size, &offsets)) {
        return false;
    }
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    if (offsets.empty() || offsets.front() != 0) {
        return false;  // a run-in, or offsets that do not start at the header
    }
    for (size_t i = 0; i < offsets.size(); ++i) {
        SPartition p;
        SKlv klv;
        if (!ReadPartitionPack(pb, offsets[i], size, &p, &klv)) {
            return false;
        }
        p.llEnd = i + 1 < offsets.size() ? offsets[i + 1] : size;
        for (int64_t at = klv.End(); at < p.llEnd; at = klv.End()) {
            if (!ReadKlv(pb, at, size, &klv) || klv.End() > p.llEnd) {
                return false;
            }
            if (IsPartitionPack(klv.key) || IsRandomIndexPack(klv.key)) {
                break;
            }
            if (StartsEssence(klv.key)) {
                if (p.nBodySid == 0) {
                    return false;
                }
                p.llEssence = at;
                break;
            }
            if (IsIndexSegment(klv.key)) {
                std::vector<uint8_t> v;
                SSegment s;
                if (!ReadBytes(pb, klv.llValue, klv.llLength, &v) || !ParseSegment(v, &s)) {
                    return false;
                }
                segments->push_back(std::move(s));
            }
        }
        partitions->push_back(p);
    }
    return true;
}

// The segments of one index table in order, each once (header and footer may both hold
// a copy), covering the edit units from 0 without a gap.
bool OrderSegments(std::vector<SSegment>* segments) {
    std::vector<SSegment>& s = *segments;
    // A segment with neither edit units nor a constant unit size holds nothing (a place
    // kept in the header for the index the footer brings).
    s.erase(std::remove_if(s.begin(), s.end(),
                           [](const SSegment& segment) {
                               return segment.llDuration == 0 && segment.nUnitBytes == 0 &&
                                      segment.entries.offsets.empty();
                           }),
            s.end());
    if (s.empty()) {
        return false;
    }
    std::stable_sort(s.begin(), s.end(),
                     [](const SSegment& a, const SSegment& b) { return a.llStart < b.llStart; });
    std::vector<SSegment> kept;
    for (SSegment& segment : s) {
        const SSegment& first = s.front();
        if (segment.nIndexSid != first.nIndexSid || segment.nBodySid != first.nBodySid ||
            segment.nUnitBytes != first.nUnitBytes || av_cmp_q(segment.rate, first.rate) != 0 ||
            segment.nSlices != first.nSlices) {
            return false;  // another essence container, or a table unlike itself
        }
        if (!kept.empty() && kept.back().llStart == segment.llStart) {
            const SSegment& twin = kept.back();
            if (twin.llDuration != segment.llDuration || !(twin.entries == segment.entries)) {
                return false;
            }
            continue;
        }
        int64_t next = 0;
        if (!kept.empty() &&
            __builtin_add_overflow(kept.back().llStart, kept.back().llDuration, &next)) {
            return false;  // no file holds that many edit units
        }
        if (segment.llStart != next) {
            return false;
        }
        kept.push_back(std::move(segment));
    }
    s = std::move(kept);
    return true;
}

// The whole index: one record per edit unit.
struct SUnits : SEntries {
    int64_t llCount = 0;
    uint32_t nUnitBytes = 0;
    int nSlices = 0;
    std::vector<SDelta> deltas;
    uint32_t nBodySid = 0;

    // Where unit k starts in the essence container's stream; -1 when that cannot be.
    int64_t StreamOffset(int64_t k) const {
        int64_t offset = 0;
        if (nUnitBytes == 0) {
            offset = static_cast<int64_t>(offsets[static_cast<size_t>(k)]);
        } else if (__builtin_mul_overflow(k, int64_t{nUnitBytes}, &offset)) {
            return -1;
        }
        return offset;
    }
    // Where a slice of unit k starts within the unit; -1 when the table cannot tell.
    int64_t SliceOffset(int64_t k, int slice) const {
        if (slice == 0) {
            return 0;
        }
        if (nUnitBytes > 0 || slice > nSlices) {
            return -1;
        }
        return sliceOffsets[static_cast<size_t>(k * nSlices + slice - 1)];
    }
};

bool JoinSegments(std::vector<SSegment>& segments, int64_t frames, SUnits* units) {
    const SSegment& first = segments.front();
    units->nUnitBytes = first.nUnitBytes;
    units->nSlices = first.nSlices;
    units->deltas = first.deltas;
    units->nBodySid = first.nBodySid;
    if (first.nUnitBytes > 0) {
        // Constant edit units: the segment tells their size, the track their number.
        for (const SSegment& s : segments) {
            if (!s.entries.offsets.empty() || (s.llDuration != 0 && s.llDuration != frames)) {
                return false;
            }
        }
        units->llCount = segments.size() == 1 ? frames : -1;
        return units->llCount > 0;
    }
    size_t total = 0;
    for (SSegment& s : segments) {
        if (static_cast<int64_t>(s.entries.offsets.size()) != s.llDuration ||
            s.deltas.size() != first.deltas.size()) {
            return false;  // VBR without an entry per edit unit
        }
        total += s.entries.offsets.size();
    }
    if (static_cast<int64_t>(total) != frames) {
        return false;
    }
    // Each segment's entries are let go of once joined: the index is held once.
    units->temporal.reserve(total);
    units->flags.reserve(total);
    units->offsets.reserve(total);
    units->sliceOffsets.reserve(total * static_cast<size_t>(first.nSlices));
    for (SSegment& s : segments) {
        units->Append(s.entries);
        s.entries = SEntries{};
    }
    units->llCount = static_cast<int64_t>(total);
    return true;
}

// MPEG-2 picture coding types, as the index flags give them (no prediction: I; backward
// prediction: B).
bool IsIntraUnit(uint8_t flags) {
    return (flags & 0x30) == 0;
}
bool IsBidirectionalUnit(uint8_t flags) {
    return (flags & 0x10) != 0;
}

// The picture coding type of the MPEG-2 picture whose data starts at `at` (its headers
// come first); 0 when none is found there.
int Mpeg2PictureType(AVIOContext* pb, int64_t at, int64_t length) {
    std::vector<uint8_t> head;
    if (!ReadBytes(pb, at, std::min<int64_t>(length, 4096), &head)) {
        return 0;
    }
    for (size_t i = 0; i + 5 < head.size(); ++i) {
        if (head[i] == 0 && head[i + 1] == 0 && head[i + 2] == 1 && head[i + 3] == 0) {
            return (head[i + 5] >> 3) & 7;
        }
    }
    return 0;
}

// The packets' times as the MXF demuxer sets them (a presentation time per edit unit
// from the temporal offsets, decoding times the edit unit less the largest offset) and as
// libavformat then mends them for a stream decoded with one picture of delay and parsed
// for its headers (MPEG-2): a picture that is not a B-picture, given a decoding time
// equal to its presentation time, is given the presentation time of the picture before
// it that was shown late, and the first such picture, which has none, one edit unit
// before the first decoding time known.
bool WorkOutTimes(const SUnits& u, int delay, bool parsed, std::vector<SPacketRecord>* packets) {
    const int64_t n = u.llCount;
    std::vector<SPacketRecord>& units = *packets;
    for (SPacketRecord& unit : units) {
        unit.llPts = unit.llDts = AV_NOPTS_VALUE;
    }
    if (u.nUnitBytes > 0) {
        // Intra-only with no entries: each edit unit shown and decoded at its number.
        for (int64_t k = 0; k < n; ++k) {
            units[k].llPts = units[k].llDts = k;
        }
        return true;
    }
    int largest = -128;
    for (int64_t x = 0; x < n; ++x) {
        const int64_t at = x + u.temporal[x];
        if (at >= 0 && at < n) {
            units[at].llPts = x;
            largest = std::max<int>(largest, u.temporal[x]);
        }
    }
    if (delay > 1 || (delay == 1 && !parsed)) {
        return false;
    }
    int64_t lastShownLate = AV_NOPTS_VALUE;
    int64_t firstKnown = -1;
    for (int64_t k = 0; k < n; ++k) {
        int64_t p = units[k].llPts;
        int64_t d = k - largest;
        if (p == AV_NOPTS_VALUE) {
            return false;
        }
        const bool late = p > d || (delay > 0 && parsed && !IsBidirectionalUnit(u.flags[k]));
        if (late) {
            if (delay == 1 && d == p) {
                d = lastShownLate;
            }
            lastShownLate = p;
        } else {
            d = p;
        }
        units[k].llDts = d;
        if (d == AV_NOPTS_VALUE) {
            if (firstKnown >= 0) {
                return false;
            }
        } else if (firstKnown < 0) {
            firstKnown = k;
        }
    }
    for (int64_t k = 0; k < firstKnown; ++k) {
        units[k].llDts = units[firstKnown].llDts - (firstKnown - k);
    }
    return firstKnown >= 0;
}

// The single video stream of the file, which must be `stream`.
bool OnlyVideo(const AVFormatContext* format, int stream) {
    int videos = 0;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* st = format->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            (st->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
            ++videos;
        }
    }
    return videos == 1 && format->streams[stream]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
}

class SMxfTable {
public:
    SMxfTable(AVIOContext* pb, int64_t size) : m_pPb(pb), m_llSize(size) {}

    bool Read(const AVStream* st, SPacketList* list);

private:
    // The file position of edit unit k's start; -1 outside the essence.
    int64_t UnitAt(int64_t k, size_t* partition) const;
    bool FindPicture();
    bool CheckUnit(int64_t k) const;

    AVIOContext* m_pPb;
    int64_t m_llSize;
    bool m_bMpeg2 = false;
    std::vector<SPartition> m_partitions;  // holding the essence, by body offset
    SUnits m_units;
    std::vector<SPacketRecord> m_packets;  // one per edit unit, at its picture KLV
    SKey m_picture{};
    int m_nSlice = 0;
    int64_t m_llDelta = 0;
};

int64_t SMxfTable::UnitAt(int64_t k, size_t* partition) const {
    const int64_t offset = m_units.StreamOffset(k);
    if (offset < 0) {
        return -1;
    }
    for (size_t i = m_partitions.size(); i-- > 0;) {
        const SPartition& p = m_partitions[i];
        if (p.llBodyOffset <= offset) {
            int64_t at = 0;
            *partition = i;
            return !__builtin_add_overflow(p.llEssence, offset - p.llBodyOffset, &at) &&
                           at < p.llEnd
                       ? at
                       : -1;
        }
    }
    return -1;
}

// Which element of the content package is the picture: found in the first edit unit and
// matched with the table's element deltas.
bool SMxfTable::FindPicture() {
    size_t partition = 0;
    const int64_t start = UnitAt(0, &partition);
    SKlv klv;
    int64_t at = start;
    for (int i = 0; i < 32 && !IsPicture(klv.key); ++i, at = klv.End()) {
        if (start < 0 || !ReadKlv(m_pPb, at, m_llSize, &klv) || IsPartitionPack(klv.key)) {
            return false;
        }
    }
    if (!IsPicture(klv.key)) {
        return false;
    }
    m_picture = klv.key;
    const int64_t delta = klv.llAt - start;
    if (m_units.deltas.empty()) {
        m_nSlice = 0;
        m_llDelta = 0;
        return delta == 0;  // one element per edit unit
    }
    for (const SDelta& d : m_units.deltas) {
        const int64_t slice = m_units.SliceOffset(0, d.nSlice);
        if (slice >= 0 && slice + d.nDelta == delta) {
            m_nSlice = d.nSlice;
            m_llDelta = d.nDelta;
            return true;
        }
    }
    return false;
}

// Unit k's picture KLV is there, whole inside the unit (clip-wrapped essence has no KLV
// at the second unit), no other picture of the stream follows it in the unit, nor after
// the last unit, and for MPEG-2 its coding type is the one the index says.
bool SMxfTable::CheckUnit(int64_t k) const {
    size_t partition = 0;
    size_t nextPartition = 0;
    if (UnitAt(k, &partition) < 0) {
        return false;
    }
    const int64_t nextUnit = k + 1 < m_units.llCount ? UnitAt(k + 1, &nextPartition) : -1;
    const int64_t end =
        nextUnit >= 0 && nextPartition == partition ? nextUnit : m_partitions[partition].llEnd;
    SKlv picture;
    if (!ReadKlv(m_pPb, m_packets[static_cast<size_t>(k)].llPos, m_llSize, &picture) ||
        picture.key != m_picture || picture.End() > end) {
        return false;
    }
    SKlv klv = picture;
    for (int i = 0; klv.End() < end; ++i) {
        if (i > 64 || !ReadKlv(m_pPb, klv.End(), m_llSize, &klv) || klv.key == m_picture) {
            return false;
        }
        if (IsPartitionPack(klv.key) || IsRandomIndexPack(klv.key)) {
            break;
        }
    }
    if (!m_bMpeg2 || m_units.nUnitBytes > 0) {
        return true;
    }
    const int type = Mpeg2PictureType(m_pPb, picture.llValue, picture.llLength);
    const uint8_t flags = m_units.flags[static_cast<size_t>(k)];
    return type == (IsIntraUnit(flags) ? 1 : IsBidirectionalUnit(flags) ? 3 : 2);
}

bool SMxfTable::Read(const AVStream* st, SPacketList* list) {
    const AVCodecDescriptor* codec = avcodec_descriptor_get(st->codecpar->codec_id);
    m_bMpeg2 = st->codecpar->codec_id == AV_CODEC_ID_MPEG2VIDEO;
    const bool intraOnly = codec != nullptr && (codec->props & AV_CODEC_PROP_INTRA_ONLY) != 0 &&
                           st->codecpar->video_delay == 0;
    if ((!m_bMpeg2 && !intraOnly) || st->duration <= 1) {
        return false;
    }
    std::vector<SPartition> partitions;
    std::vector<SSegment> segments;
    if (!ReadPartitions(m_pPb, m_llSize, &partitions, &segments) ||
        std::none_of(partitions.begin(), partitions.end(),
                     [](const SPartition& p) { return p.nKind == 4; }) ||
        !OrderSegments(&segments) ||
        av_cmp_q(segments.front().rate, av_inv_q(st->time_base)) != 0 ||
        !JoinSegments(segments, st->duration, &m_units) || (m_units.nUnitBytes > 0 && !intraOnly) ||
        m_units.llCount > m_llSize / kLeastUnitBytes) {
        return false;
    }
    for (const SPartition& p : partitions) {
        if (p.nBodySid != 0 && (p.nBodySid != m_units.nBodySid || p.llEssence < 0)) {
            return false;  // another essence container, or a body partition without essence
        }
        if (p.nBodySid != 0) {
            m_partitions.push_back(p);
        }
    }
    std::sort(
        m_partitions.begin(), m_partitions.end(),
        [](const SPartition& a, const SPartition& b) { return a.llBodyOffset < b.llBodyOffset; });
    if (m_partitions.empty() || !FindPicture()) {
        return false;
    }
    // Every unit's picture, and the units to read back: the first two, the middle, the
    // last and the first of each partition.
    const int64_t n = m_units.llCount;
    std::vector<int64_t> checked = {0, 1, n / 2, n - 1};
    size_t lastPartition = m_partitions.size();
    size_t partitionsHeld = 0;
    m_packets.resize(static_cast<size_t>(n));
    for (int64_t k = 0; k < n; ++k) {
        size_t partition = 0;
        const int64_t at = UnitAt(k, &partition);
        const int64_t slice = m_units.SliceOffset(k, m_nSlice);
        const int64_t picture = at + slice + m_llDelta;
        if (at < 0 || slice < 0 || (k > 0 && picture <= m_packets[k - 1].llPos)) {
            return false;
        }
        m_packets[k].llPos = picture;
        m_packets[k].nBytes = -1;  // the KLV's length is not read for every unit
        if (partition != lastPartition) {
            checked.push_back(k);
            lastPartition = partition;
            ++partitionsHeld;
        }
    }
    if (partitionsHeld != m_partitions.size()) {
        return false;  // essence the index does not reach
    }
    for (int64_t k : checked) {
        if (!CheckUnit(k)) {
            return false;
        }
    }
    m_units.offsets = {};
    m_units.sliceOffsets = {};
    // The demuxer has given the first packets already (to probe the stream): its first
    // time is this one, or times are shifted in a way not worked out here (a track origin).
    if (!WorkOutTimes(m_units, st->codecpar->video_delay, m_bMpeg2, &m_packets) ||
        (st->start_time != AV_NOPTS_VALUE && st->start_time != m_packets.front().llPts)) {
        return false;
    }
    int64_t firstKey = -1;
    for (int64_t k = 0; k < n; ++k) {
        // Intra-only codecs are key frames whatever the index says; MPEG-2 at its I-pictures.
        SPacketRecord& packet = m_packets[static_cast<size_t>(k)];
        packet.bKey = !m_bMpeg2 || IsIntraUnit(m_units.flags[static_cast<size_t>(k)]);
        firstKey = firstKey < 0 && packet.bKey ? k : firstKey;
    }
    if (firstKey < 0) {
        return false;
    }
    // The demuxer gives no packet before the first key frame.
    m_packets.erase(m_packets.begin(), m_packets.begin() + firstKey);
    list->packets = std::move(m_packets);
    list->bPacked = list->bAnyDiscard = false;
    return true;
}

}  // namespace

bool ReadMxfIndexTable(AVFormatContext* format, int stream, SPacketList* list) {
    AVIOContext* pb = format->pb;
    if (pb == nullptr || (pb->seekable & AVIO_SEEKABLE_NORMAL) == 0 || !OnlyVideo(format, stream)) {
        return false;
    }
    const int64_t size = avio_size(pb);
    const int64_t resume = avio_tell(pb);
    if (size <= 0 || resume < 0) {
        return false;
    }
    SMxfTable table(pb, size);
    const bool read = table.Read(format->streams[stream], list);
    // The demuxer reads on from its position: a scan after this, or its next packet.
    avio_seek(pb, resume, SEEK_SET);
    return read;
}
