/*
 * Turns a packet list into the bytes of a kept index and back, and judges whether a list read back
 * can belong to its video. The bytes are magic, version, flags, the video's identity, a packet
 * count, fixed-size records and a closing checksum. Encoder and decoder must agree on the order
 * and width of every field, and since only the current kVersion is accepted, a change of layout
 * needs a new number. Decoding checks form and value ranges; KeptPacketsMakeSense then checks the
 * packets against each other and the file size.
 */
#include "engine/index/KeptIndexFile.h"

#include <algorithm>
#include <cstring>

#include "engine/index/KeptBytes.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/crc.h>
}

namespace {

constexpr char kMagic[8] = {'M', 'O', 'L', 'V', 'I', 'D', 'X', '\n'};
// 2: FFV1 key frames told by their own header (before, every FFV1 frame counted as one).
// 3: the key holds the change time and a hash of the video's ends.
// 4: each packet's size.
constexpr uint32_t kVersion = 4;
constexpr size_t kMaxPath = 4096;
// Times and positions beyond this are refused: no file holds them, and arithmetic on
// them could overflow.
constexpr int64_t kMaxValue = int64_t{1} << 62;
// Every packet takes some bytes of the file: at least its container's header (an AVI
// chunk's is 8 bytes, a KLV's 17, an MPEG-TS packet 188). Fewer bytes a packet than this
// cannot be a scan of the file.
constexpr int64_t kLeastPacketBytes = 4;

// These bits are stored in the file, so their values are part of the format. kUnindexed is the
// inverse of bIndexed: a clear bit means indexed.
enum : uint32_t { kPacked = 1, kAnyDiscard = 2, kUnindexed = 4 };
enum : uint8_t { kKey = 1, kBidirectional = 2, kDropped = 4 };

// AV_NOPTS_VALUE is the lowest int64_t and lies outside the range, so it has to be let through by
// name.
bool PlausibleTime(int64_t value) {
    return value == AV_NOPTS_VALUE || (value > -kMaxValue && value < kMaxValue);
}

}  // namespace

// The hash has a fixed size and goes in bare; the path varies, so its length goes before it.
void EncodeKeptVideo(const SKeptHeader& header, std::string* out) {
    const SKeptFileKey& key = header.key;
    KeptPut(*out, header.nStream);
    for (const int64_t v :
         {key.llSize, key.llModifiedNs, key.llChangedNs, key.llInode, key.llDevice}) {
        KeptPut(*out, v);
    }
    out->append(reinterpret_cast<const char*>(key.hash.data()), key.hash.size());
    KeptPut(*out, uint64_t{header.strPath.size()});
    *out += header.strPath;
}

// Reads in the order EncodeKeptVideo writes, stopping at the first bad field. A failure can leave
// the header partly filled, so callers should decode into one they can throw away. The path length
// is checked before any text is taken.
bool DecodeKeptVideo(SKeptReader& in, SKeptHeader* header) {
    SKeptFileKey& key = header->key;
    uint64_t pathLength = 0;
    std::string hash;
    if (!in.Get(&header->nStream) || header->nStream < 0 || !in.Get(&key.llSize) ||
        key.llSize < 0 || !in.Get(&key.llModifiedNs) || !in.Get(&key.llChangedNs) ||
        !in.Get(&key.llInode) || !in.Get(&key.llDevice) || !in.GetText(key.hash.size(), &hash) ||
        !in.Get(&pathLength) || pathLength == 0 || pathLength > kMaxPath ||
        !in.GetText(pathLength, &header->strPath)) {
        return false;
    }
    std::memcpy(key.hash.data(), hash.data(), key.hash.size());
    return true;
}

// The fields put for one packet must add up to kKeptRecordBytes, because the decoder compares the
// bytes left with count times that size.
std::string EncodeKeptIndex(const SKeptHeader& header, const SPacketList& list) {
    std::string bytes(kMagic, sizeof(kMagic));
    bytes.reserve(bytes.size() + 128 + header.strPath.size() +
                  list.packets.size() * kKeptRecordBytes);
    KeptPut(bytes, kVersion);
    KeptPut(bytes, static_cast<uint32_t>((list.bPacked ? kPacked : 0u) |
                                         (list.bAnyDiscard ? kAnyDiscard : 0u) |
                                         (header.bIndexed ? 0u : kUnindexed)));
    EncodeKeptVideo(header, &bytes);
    KeptPut(bytes, uint64_t{list.packets.size()});
    for (const SPacketRecord& p : list.packets) {
        KeptPut(bytes, p.llPts);
        KeptPut(bytes, p.llDts);
        KeptPut(bytes, p.llPos);
        KeptPut(bytes, p.nBytes);
        KeptPut(bytes,
                static_cast<uint8_t>((p.bKey ? kKey : 0) | (p.bBidirectional ? kBidirectional : 0) |
                                     (p.bDropped ? kDropped : 0)));
    }
    // The checksum is computed before it is appended, so it covers everything but itself.
    KeptPut(bytes, KeptChecksum(0, bytes.data(), bytes.size()));
    return bytes;
}

// Sets the flag in place, without decoding the packets. The flags sit at byte 8 + 4 = 12, and the
// least size of 20 leaves room for them and the checksum. The checksum must be made anew, or
// DecodeKeptIndex would refuse the bytes. Expects a whole encoded index, as neither magic nor
// version is looked at.
void MarkUnindexed(std::string* bytes) {
    constexpr size_t kFlagsAt = sizeof(kMagic) + 4;
    if (bytes->size() < kFlagsAt + 8) {
        return;
    }
    uint32_t flags = 0;
    std::memcpy(&flags, bytes->data() + kFlagsAt, 4);
    flags |= kUnindexed;
    std::memcpy(bytes->data() + kFlagsAt, &flags, 4);
    const size_t body = bytes->size() - 4;
    const uint32_t checksum = KeptChecksum(0, bytes->data(), body);
    std::memcpy(bytes->data() + body, &checksum, 4);
}

// Fills header and list only on success; until then all goes into locals, so a refused file leaves
// the caller's values alone.
bool DecodeKeptIndex(const std::string& bytes, SKeptHeader* header, SPacketList* list) {
    if (bytes.size() < sizeof(kMagic) + 4 ||
        std::memcmp(bytes.data(), kMagic, sizeof(kMagic)) != 0) {
        return false;
    }
    const size_t body = bytes.size() - 4;
    uint32_t stored = 0;
    std::memcpy(&stored, bytes.data() + body, 4);
    if (stored != KeptChecksum(0, bytes.data(), body)) {
        return false;
    }
    // The reader ends before the checksum, so no field can be read out of it.
    SKeptReader in(bytes, body);
    std::string magic;
    uint32_t version = 0, flags = 0;
    uint64_t count = 0;
    SKeptHeader kept;
    const SKeptFileKey& key = kept.key;
    // Unknown flag bits and an empty list are refused. The records must fill the remaining bytes
    // exactly, which is why the reads in the loop go unchecked.
    if (!in.GetText(sizeof(kMagic), &magic) || !in.Get(&version) || version != kVersion ||
        !in.Get(&flags) || (flags & ~uint32_t{kPacked | kAnyDiscard | kUnindexed}) != 0 ||
        !DecodeKeptVideo(in, &kept) || !in.Get(&count) || count == 0 ||
        in.Left() != count * kKeptRecordBytes) {
        return false;
    }
    SPacketList packets;
    packets.bPacked = (flags & kPacked) != 0;
    packets.bAnyDiscard = (flags & kAnyDiscard) != 0;
    kept.bIndexed = (flags & kUnindexed) == 0;
    packets.packets.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        SPacketRecord p{};
        uint8_t bits = 0;
        in.Get(&p.llPts);
        in.Get(&p.llDts);
        in.Get(&p.llPos);
        in.Get(&p.nBytes);
        in.Get(&bits);
        // -1 is let through for position and size. A position must lie inside the video, while a
        // size may equal the whole of it.
        if ((bits & ~(kKey | kBidirectional | kDropped)) != 0 || !PlausibleTime(p.llPts) ||
            !PlausibleTime(p.llDts) || p.llPos < -1 || p.llPos >= key.llSize || p.nBytes < -1 ||
            p.nBytes > key.llSize) {
            return false;
        }
        p.bKey = (bits & kKey) != 0;
        p.bBidirectional = (bits & kBidirectional) != 0;
        p.bDropped = (bits & kDropped) != 0;
        packets.packets.push_back(p);
    }
    *header = std::move(kept);
    *list = std::move(packets);
    return true;
}

// The header part mirrors the encoder's fields with the longest path: 112 + 4096 = 4208 bytes. A
// video of 1000000 bytes adds at most 250000 records; a negative size counts as zero.
int64_t MostKeptIndexBytes(int64_t fileSize) {
    constexpr int64_t kHeaderBytes = 8 + 4 + 4 + 4 + 5 * 8 + 32 + 8 + kMaxPath + 8 + 4;
    return kHeaderBytes +
           std::max<int64_t>(fileSize, 0) / kLeastPacketBytes * int64_t{kKeptRecordBytes};
}

// The first packet must be a key frame, and a file of 1000 bytes can have at most 250 packets.
bool KeptPacketsMakeSense(const SPacketList& list, int64_t fileSize, bool shownAsDecoded) {
    const std::vector<SPacketRecord>& packets = list.packets;
    if (packets.empty() || !packets.front().bKey || fileSize <= 0 ||
        packets.size() > static_cast<uint64_t>(fileSize / kLeastPacketBytes)) {
        return false;
    }
    int64_t lastDts = AV_NOPTS_VALUE;
    int64_t lastPts = AV_NOPTS_VALUE;
    for (const SPacketRecord& p : packets) {
        // Decoding times may repeat but not go back: 0, 40, 40 passes. Packets without one are
        // skipped, and the next is compared with the last known time.
        if (p.llDts != AV_NOPTS_VALUE) {
            if (lastDts != AV_NOPTS_VALUE && p.llDts < lastDts) {
                return false;
            }
            lastDts = p.llDts;
        }
        // Where frames are shown in decoding order, presentation times must strictly rise, so 0,
        // 40, 40 is refused here. Dropped packets are left out of the comparison.
        if (shownAsDecoded && !p.bDropped && p.llPts != AV_NOPTS_VALUE) {
            if (lastPts != AV_NOPTS_VALUE && p.llPts <= lastPts) {
                return false;
            }
            lastPts = p.llPts;
        }
    }
    return true;
}
