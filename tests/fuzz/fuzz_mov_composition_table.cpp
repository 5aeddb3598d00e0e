// Fuzz target: any bytes, opened by libavformat's MP4/MOV demuxer (its header only, from
// memory), whose sample tables are read into a frame index: the boxes walked for a complete
// table, the composition offsets of a stream with B-frames and the H.264 parameter sets of
// its avcC, as if probing had found pictures held back or none.
#include <cstddef>
#include <cstdint>

#include "engine/index/ContainerTable.h"
#include "engine/index/SFrameIndex.h"
#include "tests/fuzz/MemoryInput.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SMemoryInput input(data, size);
    AVFormatContext* format = input.Open("mov");
    const int stream = format != nullptr ? FirstVideo(format) : -1;
    if (stream < 0) {
        return 0;
    }
    for (const int delay : {0, 1}) {
        format->streams[stream]->codecpar->video_delay = delay;
        SPacketList list;
        if (ReadContainerTable(format, stream, &list)) {
            SFrameIndex::FromPackets(list, false, nullptr);
        }
    }
    return 0;
}
