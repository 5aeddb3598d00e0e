// The frame table some containers hold in their header (MP4/MOV sample tables, AVI
// idx1 / OpenDML indexes), as FFmpeg's demuxer reads it into the stream's index
// entries: every packet's decoding time, position and key flag without reading any
// payload.
#pragma once

#include "engine/source/PacketRecords.h"

extern "C" {
#include <libavformat/avformat.h>
}

// Fills *list with the packets av_read_frame would give for the stream, from the table
// alone; false where that is not sound (another container, a table that does not hold
// every packet, a codec whose frames may be shown in another order than decoded, times
// the table does not carry), and the stream must be scanned. Reads no packet, only box
// headers; the file is left wherever the reading ended.
bool ReadContainerTable(AVFormatContext* format, int stream, SPacketList* list);
