#include "engine/index/ContainerTable.h"

#include "engine/index/CodedKeyFrames.h"
#include "engine/index/MxfIndexTable.h"
#include "engine/index/MovBoxes.h"
#include "engine/index/MovCompositionTable.h"

#include <cstring>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

constexpr const char* kMovName = "mov,mp4,m4a,3gp,3g2,mj2";

// What the boxes of an MP4/MOV file say about its sample tables.
struct SMovBoxes {
    int nBoxes = 0;
    bool bMovie = false;      // a readable moov
    bool bFragments = false;  // movie fragments: their samples join the table only as read
    bool bOffsets = false;    // composition offsets (ctts): shown later than decoded
    bool bUnknown = false;    // a box that cannot be walked, or a compressed moov
};

// Walks the boxes between begin and end (a few small reads: only headers), into the
// boxes on the way to the sample tables.
void WalkBoxes(AVIOContext* pb, int64_t begin, int64_t end, SMovBoxes* boxes) {
    for (int64_t at = begin; at + 8 <= end && !boxes->bUnknown; ++boxes->nBoxes) {
        SMovBox box{};
        if (boxes->nBoxes > 100000 || !ReadMovBox(pb, at, end, &box)) {
            boxes->bUnknown = true;
            return;
        }
        switch (box.nType) {
            case MKTAG('m', 'o', 'o', 'f'):
            case MKTAG('m', 'f', 'r', 'a'):
            case MKTAG('m', 'v', 'e', 'x'):
                boxes->bFragments = true;
                break;
            case MKTAG('c', 't', 't', 's'):
                boxes->bOffsets = true;
                break;
            case MKTAG('c', 'm', 'o', 'v'):
                boxes->bUnknown = true;
                break;
            case MKTAG('m', 'o', 'o', 'v'):
                boxes->bMovie = true;
                [[fallthrough]];
            case MKTAG('t', 'r', 'a', 'k'):
            case MKTAG('m', 'd', 'i', 'a'):
            case MKTAG('m', 'i', 'n', 'f'):
            case MKTAG('s', 't', 'b', 'l'):
                WalkBoxes(pb, box.llBody, box.llEnd, boxes);
                break;
            default:
                break;
        }
        at = box.llEnd;
    }
}

// Whether every sample of an MP4/MOV file is in the moov's tables and shown at its
// decoding time: FFmpeg then gives each packet its table entry's time as presentation
// time. The composition offsets themselves are not in the index entries.
bool MovTableIsComplete(AVIOContext* pb) {
    const int64_t size = avio_size(pb);
    if (size <= 0) {
        return false;
    }
    SMovBoxes boxes;
    WalkBoxes(pb, 0, size, &boxes);
    return boxes.bMovie && !boxes.bFragments && !boxes.bOffsets && !boxes.bUnknown;
}

// Whether the packet whose payload starts at pos is coded as a key frame (two bytes read).
bool KeyBitsAt(AVIOContext* pb, AVCodecID codec, int64_t pos) {
    uint8_t head[2] = {};
    return avio_seek(pb, pos, SEEK_SET) == pos && avio_read(pb, head, 2) == 2 &&
           CodedAsKeyFrame(codec, head, sizeof head);
}

}  // namespace

bool ReadContainerTable(AVFormatContext* format, int stream, SPacketList* list) {
    if (std::strcmp(format->iformat->name, "mxf") == 0) {
        return ReadMxfIndexTable(format, stream, list);  // FFmpeg fills no index entries
    }
    const bool mov = std::strcmp(format->iformat->name, kMovName) == 0;
    const bool avi = std::strcmp(format->iformat->name, "avi") == 0;
    if ((!mov && !avi) || format->pb == nullptr) {
        return false;
    }
    AVStream* st = format->streams[stream];
    // Codecs that may reorder frames (B-frames) need presentation times the index entries
    // do not carry: MP4 composition offsets are read from the track's own boxes; AVI
    // stores none and MPEG-4 part 2 is retimed from its payload, so those are scanned.
    const AVCodecDescriptor* codec = avcodec_descriptor_get(st->codecpar->codec_id);
    if (codec == nullptr || (codec->props & AV_CODEC_PROP_REORDER) != 0 ||
        st->codecpar->video_delay > 0) {
        return mov && ReadMovCompositionTable(format, stream, list);
    }
    // The table is complete when it holds as many packets as the header counts: not so
    // for fragmented MP4 nor for an AVI without an index (or with empty chunks, which the
    // index leaves out).
    const int count = avformat_index_get_entries_count(st);
    if (count <= 0 || st->nb_frames != count) {
        return false;
    }
    if (mov && !MovTableIsComplete(format->pb)) {
        return false;
    }
    // AVI index entries point at the chunk's header, packets at its payload.
    const int64_t payload = avi ? 8 : 0;
    SPacketList table;
    table.packets.reserve(static_cast<size_t>(count));
    const AVCodecID id = st->codecpar->codec_id;
    const bool untrusted = KeyFlagsUntrusted(id);
    // Reading key bits moves the demuxer's reading position: it goes back, whatever the
    // outcome (a scan may read on from it).
    struct SResume {
        AVIOContext* pb;
        int64_t llAt;
        ~SResume() {
            if (llAt >= 0) {
                avio_seek(pb, llAt, SEEK_SET);
            }
        }
    } resume{format->pb, untrusted ? avio_tell(format->pb) : -1};
    bool seenKey = false;
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(st, i);
        if (entry == nullptr || entry->timestamp == AV_NOPTS_VALUE) {
            return false;
        }
        const bool key = (entry->flags & AVINDEX_KEYFRAME) != 0 &&
                         (!untrusted || KeyBitsAt(format->pb, id, entry->pos + payload));
        KeepPacket(&table,
                   {entry->timestamp, entry->timestamp, entry->pos + payload, key, false, false,
                    entry->size},
                   (entry->flags & AVINDEX_DISCARD_FRAME) != 0, &seenKey);
    }
    *list = std::move(table);
    return true;
}
