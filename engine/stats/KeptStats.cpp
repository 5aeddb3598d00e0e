/*
 * Keeps per-frame statistics of a video in a file, so that they can be loaded again. Add encodes
 * rows into a buffer that Flush checksums and writes in blocks, and Commit closes the file with a
 * row count and the checksum. Load reads it back through DecodeKeptStats, which checks the whole
 * layout, and then compares the stored header with that of the current video. Encoder and decoder
 * must agree on field order and widths; a change to either needs a new kVersion.
 */
#include "engine/stats/KeptStats.h"

#include <cmath>
#include <cstring>

#include "engine/index/KeptBytes.h"

namespace {

constexpr char kMagic[8] = {'M', 'O', 'L', 'V', 'S', 'T', 'A', '\n'};
constexpr uint32_t kVersion = 1;
constexpr const char* kSuffix = ".stats";
constexpr size_t kMaxPath = 4096;
// The 8-byte row count, then the 4-byte checksum.
constexpr size_t kTrailerBytes = 8 + 4;
// Encoded rows are written in blocks of about this many bytes.
constexpr size_t kBlockBytes = size_t{64} << 10;
// Every frame takes some bytes of the video: more frames than a fourth of its bytes cannot
// be its own.
constexpr int64_t kLeastFrameBytes = 4;
constexpr int64_t kMaxTime = int64_t{1} << 62;
constexpr char kTypes[] = "IPBSipb?";
enum : uint8_t { kKey = 1 };

// Whether a measure lies within [low, high] (a float's rounding aside).
bool Within(float value, double low, double high) {
    return std::isfinite(value) && value >= low - 1e-3 && value <= high + 1e-3;
}

// The luma depth sets the upper bound: 8 bits give 255, 10 bits give 1023. The type is tested for
// '\0' first because strchr would find the string's terminator and accept it.
bool SensibleRow(const SFrameStats& row, int bits) {
    const double top = static_cast<double>((1u << bits) - 1);
    return row.m_nYMin <= row.m_nYMax && row.m_nYMax <= top &&
           Within(row.m_fYMean, row.m_nYMin, row.m_nYMax) && Within(row.m_fYDiff, 0, top) &&
           Within(row.m_fRMean, 0, 255) && Within(row.m_fGMean, 0, 255) &&
           Within(row.m_fBMean, 0, 255) && row.m_nBytes >= -1 &&
           (row.m_llPts == AV_NOPTS_VALUE || (row.m_llPts > -kMaxTime && row.m_llPts < kMaxTime)) &&
           row.m_cType != '\0' && std::strchr(kTypes, row.m_cType) != nullptr;
}

}  // namespace

std::string EncodeKeptStatsHeader(const SKeptHeader& header, const SStatsStream& stream) {
    std::string bytes(kMagic, sizeof(kMagic));
    KeptPut(bytes, kVersion);
    // The flags word: DecodeKeptStats refuses anything but 0.
    KeptPut(bytes, uint32_t{0});
    EncodeKeptVideo(header, &bytes);
    KeptPut(bytes, int32_t{stream.m_timeBase.num});
    KeptPut(bytes, int32_t{stream.m_timeBase.den});
    KeptPut(bytes, int32_t{stream.m_nLumaBits});
    return bytes;
}

void EncodeKeptStatsRecord(const SFrameStats& row, std::string* out) {
    // The number is stored in 32 bits; SKeptStats::Add turns away larger ones before they get
    // here.
    KeptPut(*out, static_cast<uint32_t>(row.m_llFrame));
    KeptPut(*out, row.m_llPts);
    KeptPut(*out, row.m_nBytes);
    KeptPut(*out, row.m_nYMin);
    KeptPut(*out, row.m_nYMax);
    for (const float v : {row.m_fYMean, row.m_fYDiff, row.m_fRMean, row.m_fGMean, row.m_fBMean}) {
        KeptPut(*out, v);
    }
    KeptPut(*out, static_cast<uint8_t>(row.m_cType));
    KeptPut(*out, static_cast<uint8_t>(row.m_bKey ? kKey : 0));
}

bool DecodeKeptStats(const std::string& bytes, int64_t frameCount, SKeptHeader* header,
                     SStatsStream* stream, std::vector<SFrameStats>* rows) {
    // At least 20 bytes (8 of magic, 12 of trailer), so the subtractions below cannot wrap.
    if (bytes.size() < sizeof(kMagic) + kTrailerBytes ||
        std::memcmp(bytes.data(), kMagic, sizeof(kMagic)) != 0) {
        return false;
    }
    const size_t body = bytes.size() - 4;
    uint32_t stored = 0;
    uint64_t count = 0;
    std::memcpy(&stored, bytes.data() + body, 4);
    std::memcpy(&count, bytes.data() + body - 8, 8);
    // The checksum covers everything before itself, the row count included.
    if (stored != KeptChecksum(0, bytes.data(), body)) {
        return false;
    }
    // The reader stops short of the trailer, so what is left after the header must be rows alone.
    SKeptReader in(bytes, body - 8);
    std::string magic;
    uint32_t version = 0, flags = 0;
    SKeptHeader kept;
    const SKeptFileKey& key = kept.key;
    SStatsStream read;
    // The count has to fit both the video and the file: a video of 1000 bytes allows at most 250
    // rows, and the bytes left must be exactly that many records. The loop below relies on this
    // and does not check its reads.
    if (!in.GetText(sizeof(kMagic), &magic) || !in.Get(&version) || version != kVersion ||
        !in.Get(&flags) || flags != 0 || !DecodeKeptVideo(in, &kept) || key.llSize <= 0 ||
        !in.Get(&read.m_timeBase.num) || !in.Get(&read.m_timeBase.den) ||
        read.m_timeBase.num <= 0 || read.m_timeBase.den <= 0 || !in.Get(&read.m_nLumaBits) ||
        read.m_nLumaBits < 1 || read.m_nLumaBits > 16 || count == 0 ||
        count > static_cast<uint64_t>(key.llSize / kLeastFrameBytes) ||
        in.Left() != count * kKeptStatsRecordBytes) {
        return false;
    }
    // Rows gather in a local list, so a bad row leaves the caller's outputs untouched.
    std::vector<SFrameStats> list;
    list.reserve(count);
    // Starts at -1 so that frame 0 passes; numbers must rise strictly, but gaps are allowed.
    int64_t last = -1;
    for (uint64_t i = 0; i < count; ++i) {
        SFrameStats row;
        uint32_t frame = 0;
        uint8_t type = 0, bits = 0;
        in.Get(&frame);
        in.Get(&row.m_llPts);
        in.Get(&row.m_nBytes);
        in.Get(&row.m_nYMin);
        in.Get(&row.m_nYMax);
        for (float* v :
             {&row.m_fYMean, &row.m_fYDiff, &row.m_fRMean, &row.m_fGMean, &row.m_fBMean}) {
            in.Get(v);
        }
        in.Get(&type);
        in.Get(&bits);
        row.m_llFrame = frame;
        row.m_cType = static_cast<char>(type);
        row.m_bKey = (bits & kKey) != 0;
        if ((bits & ~kKey) != 0 || row.m_llFrame <= last ||
            (frameCount > 0 && row.m_llFrame >= frameCount) ||
            !SensibleRow(row, read.m_nLumaBits)) {
            return false;
        }
        last = row.m_llFrame;
        list.push_back(row);
    }
    // Without a known frame count the last row decides: a file ending at frame 99 gives 100.
    read.m_llFrames = frameCount > 0 ? frameCount : last + 1;
    *header = std::move(kept);
    *stream = read;
    *rows = std::move(list);
    return true;
}

// m_strFile is derived from m_index, so m_index must stay declared before it.
SKeptStats::SKeptStats(const std::string& path, int stream, bool keep)
    : m_index("file:" + path, stream, keep), m_strFile(m_index.Beside(kSuffix)) {}

// Use stream and rows only when this returns true: they are filled before the header is compared
// with the expected stream, key and path.
bool SKeptStats::Load(int64_t frameCount, SStatsStream* stream,
                      std::vector<SFrameStats>* rows) const {
    const SKeptHeader& expected = m_index.Header();
    if (m_strFile.empty()) {  // keeping is off
        return false;
    }
    // No more is read than the rows of this video can take.
    const int64_t most = std::min<int64_t>(
        SKeptIndex::kDefaultLimit,
        int64_t{1024} + static_cast<int64_t>(kMaxPath) +
            expected.key.llSize / kLeastFrameBytes * static_cast<int64_t>(kKeptStatsRecordBytes));
    std::string bytes;
    SKeptHeader header;
    return SKeptIndex::ReadKept(m_strFile, most, &bytes) &&
           DecodeKeptStats(bytes, frameCount, &header, stream, rows) &&
           header.nStream == expected.nStream && header.key == expected.key &&
           header.strPath == expected.strPath;
}

void SKeptStats::Add(const SStatsStream& stream, const SFrameStats& row) {
    if (m_strFile.empty() || m_bBroken) {
        return;
    }
    // A number that repeats, goes back or exceeds 32 bits spoils the whole file, since the decoder
    // would refuse it or read another number. From then on Add ignores rows and Commit returns
    // false.
    if (row.m_llFrame <= m_llLastFrame || row.m_llFrame > UINT32_MAX) {
        m_bBroken = true;
        m_pWriter.reset();
        return;
    }
    // The file is begun by the first row, with that call's stream description; those passed later
    // are not looked at.
    if (!m_pWriter) {
        m_pWriter = std::make_unique<SKeptFileWriter>(m_strFile);
        m_buffer = EncodeKeptStatsHeader(m_index.Header(), stream);
    }
    m_llLastFrame = row.m_llFrame;
    EncodeKeptStatsRecord(row, &m_buffer);
    ++m_llCount;
    if (m_buffer.size() >= kBlockBytes) {
        Flush();
    }
}

// Carries the checksum on from block to block, so blocks must be summed in the order written.
// Needs m_pWriter to be set.
void SKeptStats::Flush() {
    m_nCrc = KeptChecksum(m_nCrc, m_buffer.data(), m_buffer.size());
    m_pWriter->Write(m_buffer.data(), m_buffer.size());
    m_buffer.clear();
}

// Returns false when no row was added, as there is then no writer. On the other early failures the
// writer is dropped without its Commit being called.
bool SKeptStats::Commit() {
    if (!m_pWriter || m_bBroken || !m_pWriter->Ok() || !m_index.Unchanged()) {
        m_pWriter.reset();
        return false;
    }
    // The count goes through Flush to be part of the checksum; the checksum itself is written
    // directly, as it cannot cover itself.
    KeptPut(m_buffer, m_llCount);
    Flush();
    std::string crc;
    KeptPut(crc, m_nCrc);
    m_pWriter->Write(crc.data(), crc.size());
    const bool kept = m_pWriter->Commit();
    m_pWriter.reset();
    return kept;
}
