// Whether decoding can start at a packet, where the container's key flag cannot be taken
// for it.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

// Containers flag every FFV1 packet as a key frame (AVI does, and FFmpeg calls the codec
// intra-only), but an FFV1 frame that is not a key frame goes on from the coder states
// the frame before left: decoding that starts there gives wrong pictures.
bool KeyFlagsUntrusted(AVCodecID codec);
// Whether a packet flagged key, whose payload starts with these bytes, is coded as one:
// always where the flags are trusted.
bool CodedAsKeyFrame(AVCodecID codec, const uint8_t* data, size_t size);
// The packet's key flag, checked against its payload where the flags are untrusted.
bool StartsKeyFrame(AVCodecID codec, const AVPacket* packet);
