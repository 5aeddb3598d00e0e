// The presentation times of an MP4/MOV stream whose frames may be shown in another order
// than decoded (B-frames), from the file's own sample tables: FFmpeg's index entries hold
// every packet's decoding time (edit list and negative composition offsets already
// applied), position and key flag, but the composition offsets (ctts) stay in the
// demuxer's private state. They are read here from the track's boxes, through the file's
// own reader, never from a sample's payload (only the first bytes of H.264 key samples).
#pragma once

#include "engine/index/PacketRecords.h"

extern "C" {
#include <libavformat/avformat.h>
}

// Fills *list with the packets av_read_frame gives for the stream (FFmpeg 5.1's mov
// demuxer: pts = dts + dts shift + the sample's composition offset), from the tables
// alone; false wherever that is not certain (fragments, several sample descriptions,
// composition offsets that do not cover every sample, H.264 key samples that are not
// IDR pictures, demuxer options other than the defaults...), and the stream must be
// scanned. The file's reading position is restored.
bool ReadMovCompositionTable(AVFormatContext* format, int stream, SPacketList* list);
