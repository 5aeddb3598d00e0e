// Fuzz target: any bytes, opened by libavformat's MXF demuxer (its header only, from memory),
// whose index table segments are read into a frame index, as if probing had found pictures
// held back (MPEG-2 with B-pictures) or none.
#include <cstddef>
#include <cstdint>

#include "engine/index/MxfIndexTable.h"
#include "engine/index/SFrameIndex.h"
#include "tests/fuzz/MemoryInput.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SMemoryInput input(data, size);
    AVFormatContext* format = input.Open("mxf");
    const int stream = format != nullptr ? FirstVideo(format) : -1;
    if (stream < 0) {
        return 0;
    }
    for (const int delay : {0, 1}) {
        format->streams[stream]->codecpar->video_delay = delay;
        SPacketList list;
        if (ReadMxfIndexTable(format, stream, &list)) {
            SFrameIndex::FromPackets(list, false, nullptr);
        }
    }
    return 0;
}
