#include "engine/source/ContainerTable.h"

#include <cstring>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

constexpr const char* kMovName = "mov,mp4,m4a,3gp,3g2,mj2";

// Whether an MP4/MOV file holds movie fragments: their samples are added to the table
// only as the fragments are read. Walks the top-level boxes (a few small reads); a box
// that cannot be walked counts as a fragment, so the stream is scanned.
bool HasMovieFragments(AVIOContext* pb) {
    const int64_t size = avio_size(pb);
    int64_t at = 0;
    for (int boxes = 0; boxes < 100000 && (size < 0 || at + 8 <= size); ++boxes) {
        if (avio_seek(pb, at, SEEK_SET) != at) {
            return true;
        }
        int64_t length = avio_rb32(pb);
        const uint32_t type = avio_rl32(pb);
        int64_t header = 8;
        if (length == 1) {
            length = static_cast<int64_t>(avio_rb64(pb));
            header = 16;
        }
        if (avio_feof(pb) != 0) {
            return true;
        }
        if (type == MKTAG('m', 'o', 'o', 'f') || type == MKTAG('m', 'f', 'r', 'a')) {
            return true;
        }
        if (length == 0) {
            return false;  // the last box runs to the end of the file
        }
        if (length < header || (size >= 0 && length > size - at)) {
            return true;
        }
        at += length;
    }
    return size < 0;
}

// Whether the stream's packets are shown when decoded: the demuxer then gives each the
// table's decoding time as its presentation time. MP4/MOV composition offsets are not
// in the table; a stream that has them shows it on its first packet.
bool FirstPacketShownWhenDecoded(AVFormatContext* format, int stream) {
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) {
        return false;
    }
    bool shown = false;
    for (int read = 0; read < 4096; ++read) {
        if (av_read_frame(format, packet) < 0) {
            break;
        }
        const bool ours = packet->stream_index == stream;
        shown = ours && packet->dts != AV_NOPTS_VALUE && packet->pts == packet->dts;
        av_packet_unref(packet);
        if (ours) {
            break;
        }
    }
    av_packet_free(&packet);
    return shown;
}

}  // namespace

bool ReadContainerTable(AVFormatContext* format, int stream, SPacketList* list) {
    const bool mov = std::strcmp(format->iformat->name, kMovName) == 0;
    const bool avi = std::strcmp(format->iformat->name, "avi") == 0;
    if ((!mov && !avi) || format->pb == nullptr) {
        return false;
    }
    AVStream* st = format->streams[stream];
    // Codecs that may reorder frames (B-frames) need presentation times the table does
    // not carry (MP4 composition offsets live in the demuxer's private state, AVI stores
    // none and MPEG-4 part 2 is retimed from its payload): those streams are scanned.
    const AVCodecDescriptor* codec = avcodec_descriptor_get(st->codecpar->codec_id);
    if (codec == nullptr || (codec->props & AV_CODEC_PROP_REORDER) != 0 ||
        st->codecpar->video_delay > 0) {
        return false;
    }
    // The table is complete when it holds as many packets as the header counts: not so
    // for fragmented MP4 nor for an AVI without an index (or with empty chunks, which the
    // index leaves out).
    const int count = avformat_index_get_entries_count(st);
    if (count <= 0 || st->nb_frames != count) {
        return false;
    }
    if (mov && (HasMovieFragments(format->pb) || !FirstPacketShownWhenDecoded(format, stream))) {
        return false;
    }
    // AVI index entries point at the chunk's header, packets at its payload.
    const int64_t payload = avi ? 8 : 0;
    SPacketList table;
    table.packets.reserve(static_cast<size_t>(count));
    bool seenKey = false;
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(st, i);
        if (entry == nullptr || entry->timestamp == AV_NOPTS_VALUE) {
            return false;
        }
        const bool key = (entry->flags & AVINDEX_KEYFRAME) != 0;
        if ((entry->flags & AVINDEX_DISCARD_FRAME) != 0) {
            table.bAnyDiscard = true;
            // Dropped by the decoder, but still a place decoding can start from.
            if (key) {
                table.packets.push_back(
                    {INT64_MIN, entry->timestamp, entry->pos, true, false, true});
                seenKey = true;
            }
        } else if (seenKey || key) {
            seenKey = true;
            table.packets.push_back(
                {entry->timestamp, entry->timestamp, entry->pos + payload, key, false, false});
        }
    }
    *list = std::move(table);
    return true;
}
