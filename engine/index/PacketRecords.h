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
    int32_t nBytes;       // the packet's size; -1 where the table does not tell it
};

struct SPacketList {
    std::vector<SPacketRecord> packets;
    bool bPacked = false;      // a packet held more than one MPEG-4 part 2 picture
    bool bAnyDiscard = false;  // the container drops some packets (an edit list)
};

// Adds a packet as the frame index takes it: none before the first key frame, and of the
// packets the container drops (an edit list) only the key frames, never shown but still
// places decoding can start from.
inline void KeepPacket(SPacketList* list, SPacketRecord packet, bool dropped, bool* seenKey) {
    if (dropped) {
        list->bAnyDiscard = true;
        if (packet.bKey) {
            packet.llPts = INT64_MIN;
            packet.bDropped = true;
            list->packets.push_back(packet);
            *seenKey = true;
        }
    } else if (*seenKey || packet.bKey) {
        *seenKey = true;
        list->packets.push_back(packet);
    }
}
