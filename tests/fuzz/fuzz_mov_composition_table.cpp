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
    ReadFirstVideo(data, size, "mov", [](AVFormatContext* format, int stream) {
        SPacketList list;
        if (ReadContainerTable(format, stream, &list)) {
            SFrameIndex::FromPackets(list, false, nullptr);
        }
    });
    return 0;
}
