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
    ReadFirstVideo(data, size, "mxf", [](AVFormatContext* format, int stream) {
        SPacketList list;
        if (ReadMxfIndexTable(format, stream, &list)) {
            SFrameIndex::FromPackets(list, false, nullptr);
        }
    });
    return 0;
}
