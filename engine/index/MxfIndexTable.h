// The frame table of an MXF file: its index table segments (partition packs found through
// the Random Index Pack, or the chain of partitions from the footer), read without any
// essence, into the packets FFmpeg's MXF demuxer gives for the video stream.
#pragma once

#include "engine/index/PacketRecords.h"

extern "C" {
#include <libavformat/avformat.h>
}

// Fills *list with the packets av_read_frame would give for the stream (presentation and
// decoding times as the demuxer and libavformat set them, each packet's position at its
// KLV key, key frames), from the index alone; false where that is not certain: more than
// one video stream or essence container, clip-wrapped essence, an index that does not
// hold every frame (missing, partial, VBR without entries, a file cut short or still
// being written), a codec or delay whose timestamps are not worked out here. The reading
// position of the file is put back as it was.
bool ReadMxfIndexTable(AVFormatContext* format, int stream, SPacketList* list);
