#include "engine/index/CodedKeyFrames.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

bool KeyFlagsUntrusted(AVCodecID codec) {
    return codec == AV_CODEC_ID_FFV1;
}

bool CodedAsKeyFrame(AVCodecID codec, const uint8_t* data, size_t size) {
    if (!KeyFlagsUntrusted(codec)) {
        return true;
    }
    // An FFV1 frame opens with its key bit, the range coder's first symbol at the even
    // chance 128/256: the coder's first range is 0xFF00, so the bit is 1 when the first
    // two bytes are at least 0xFF00 - 0xFF00 * 128 / 256.
    return data != nullptr && size >= 2 && AV_RB16(data) >= 0x7F80;
}

bool StartsKeyFrame(AVCodecID codec, const AVPacket* packet) {
    return (packet->flags & AV_PKT_FLAG_KEY) != 0 &&
           CodedAsKeyFrame(codec, packet->data,
                           packet->size > 0 ? static_cast<size_t>(packet->size) : 0);
}
