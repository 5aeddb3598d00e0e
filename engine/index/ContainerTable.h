// The frame table some containers hold (MP4/MOV sample tables, AVI idx1 / OpenDML
// indexes, MXF index table segments): every packet's decoding and presentation time,
// position and key flag without reading the payloads. MP4/MOV and AVI come from FFmpeg's
// index entries (MP4 composition offsets from the track's own boxes, MovCompositionTable);
// MXF from its index segments read here (MxfIndexTable).
#pragma once

#include "engine/index/PacketRecords.h"

extern "C" {
#include <libavformat/avformat.h>
}

// Fills *list with the packets av_read_frame would give for the stream, from the table
// alone; false where that is not sound (another container, a table that does not hold
// every packet, times the table does not carry), and the stream must be scanned. Reads
// tables and headers (and a few bytes of chosen packets to check them), no whole
// payload; the file is left wherever the reading ended.
bool ReadContainerTable(AVFormatContext* format, int stream, SPacketList* list);
