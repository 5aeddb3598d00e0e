// The bytes of a kept frame index (see SKeptIndex): which video it belongs to (its path,
// stream, size, times, inode, device and a hash of its first and last bytes), the packets
// of a scan, and a checksum over all of it. Read from memory, so that nothing here touches
// a file. A kept index is outside input: decoding refuses anything that is not whole and of
// this version, and KeptPacketsMakeSense refuses packets no scan of the video could give.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/index/KeptBytes.h"
#include "engine/index/PacketRecords.h"

// What identifies a video as it was when its index was made.
struct SKeptFileKey {
    int64_t llSize = -1;
    int64_t llModifiedNs = 0;
    int64_t llChangedNs = 0;  // the status change time, which no one can set back
    int64_t llInode = 0;
    int64_t llDevice = 0;
    std::array<uint8_t, 32> hash{};  // SHA-256 of the first and last kHashedBytes
    bool operator==(const SKeptFileKey&) const = default;
};

struct SKeptHeader {
    int32_t nStream = -1;
    SKeptFileKey key;
    std::string strPath;   // the video, absolute
    bool bIndexed = true;  // the packets made a frame index (a scan keeps them either way)
};

// How much of each end of the video the hash covers.
inline constexpr int64_t kHashedBytes = int64_t{64} << 10;

// The bytes each packet takes.
inline constexpr size_t kKeptRecordBytes = 3 * 8 + 4 + 1;

// The video's part of every kept file's header: its stream, key and path (bIndexed aside).
void EncodeKeptVideo(const SKeptHeader& header, std::string* out);
// False when what is read cannot be a video's (a stream below 0, a size below 0, no path or
// a path too long).
bool DecodeKeptVideo(SKeptReader& in, SKeptHeader* header);

std::string EncodeKeptIndex(const SKeptHeader& header, const SPacketList& list);
// Sets bIndexed false in encoded bytes.
void MarkUnindexed(std::string* bytes);
// False (and nothing changed) when bytes are not a whole kept index of this version: magic,
// version, checksum, lengths, flags, and times and positions within what a file can hold.
bool DecodeKeptIndex(const std::string& bytes, SKeptHeader* header, SPacketList* list);

// The most bytes a kept index of a video of fileSize bytes can take (see
// KeptPacketsMakeSense): what is larger is not read at all.
int64_t MostKeptIndexBytes(int64_t fileSize);

// Whether packets read from a kept index can be what a scan of the video gave: decoding
// starts at the first of them (a key frame), they fit in the video's fileSize bytes, their
// decoding times never go back, and where the stream shows its pictures in decoding order
// (shownAsDecoded: no codec delay, no reordering) neither do their presentation times.
bool KeptPacketsMakeSense(const SPacketList& list, int64_t fileSize, bool shownAsDecoded);
