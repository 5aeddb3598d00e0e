// What the frame index is made from: one record per packet of the stream that the
// decoder may be given, in decoding order, whether read from the packets themselves,
// from the container's own frame table or from an index kept on disk.
#pragma once

#include <cstdint>
#include <vector>

struct SPacketRecord {
    int64_t llPts;  // INT64_MIN (AV_NOPTS_VALUE): none, or a key frame never shown
    int64_t llDts;
    int64_t llPos;
    bool bKey;
    bool bBidirectional;  // an MPEG-4 part 2 B-VOP
    bool bDropped;        // a key frame the container drops (kept: decoding starts there)
};

struct SPacketList {
    std::vector<SPacketRecord> packets;
    bool bPacked = false;      // a packet held more than one MPEG-4 part 2 picture
    bool bAnyDiscard = false;  // the container drops some packets (an edit list)
};
