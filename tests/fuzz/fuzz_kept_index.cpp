// Fuzz target: any bytes taken for a kept index file (its checksum made good, so that
// mutations reach what it guards): decoded, checked for sense as for a stream shown in
// decoding order and one that is not, made into a frame index (an MPEG-4 part 2 one, which
// is retimed, when the stream number is odd) and into the indexes a scan publishes on its
// way, and every frame of them looked up.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/crc.h>
#include <libavutil/log.h>
}

#include "engine/index/KeptIndexFile.h"
#include "engine/index/SFrameIndex.h"

namespace {

void LookUp(const SFrameIndex& index) {
    for (int64_t n = 0; n < index.Count() && n < 256; ++n) {
        const size_t key = index.KeyFor(n);
        if (key >= index.Keys().size()) {
            __builtin_trap();  // a frame with no key to decode it from
        }
        if (index.ByTime() && index.FrameAt(index.PtsOf(n)) != n) {
            __builtin_trap();  // a frame not found by its own time
        }
    }
    (void)index.LongestGop();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 12) {
        return 0;
    }
    std::string bytes(reinterpret_cast<const char*>(data), size);
    const uint32_t checksum = av_crc(av_crc_get_table(AV_CRC_32_IEEE_LE), 0, data, size - 4);
    std::memcpy(bytes.data() + size - 4, &checksum, 4);
    SKeptHeader header;
    SPacketList list;
    if (!DecodeKeptIndex(bytes, &header, &list)) {
        return 0;
    }
    const bool mpeg4 = (header.nStream & 1) != 0;
    for (const bool shownAsDecoded : {false, true}) {
        if (!KeptPacketsMakeSense(list, header.key.llSize, shownAsDecoded)) {
            continue;
        }
        SPacketList taken = list;
        if (auto index = SFrameIndex::FromPackets(taken, mpeg4, nullptr)) {
            LookUp(*index);
        }
        const AVCodecID codec = mpeg4 ? AV_CODEC_ID_MPEG4 : AV_CODEC_ID_H264;
        for (size_t cut = 0; cut < list.packets.size() && cut < 64; ++cut) {
            if (list.packets[cut].bKey) {
                if (auto settled = SFrameIndex::Settled(list, cut, codec)) {
                    LookUp(*settled);
                }
            }
        }
    }
    return 0;
}
