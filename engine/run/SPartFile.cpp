/*
 * Writes and reads the files that carry one part of a run over a video, either raw per-byte sums
 * or an AVI with a trailer. One encoder builds the header for both kinds, placed first in an
 * average part and last in an AVI part, and one decoder checks it wherever it lies. A reader calls
 * ReadPartHeader first and passes the checked header to AddPartSums, which trusts its dimensions
 * and frame count. Failures come back as false with a reason in why, and no state is kept between
 * calls.
 */
#include "engine/run/SPartFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

extern "C" {
#include <libavutil/crc.h>
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

namespace {

constexpr char kMagic[8] = {'M', 'O', 'L', 'V', 'P', 'A', 'R', 'T'};
constexpr char kTail[8] = {'M', 'O', 'L', 'V', 'T', 'A', 'I', 'L'};
constexpr uint32_t kVersion = 1;
// With both texts empty, two 2-byte lengths and the 4-byte CRC follow these, which gives the 136
// bytes ReadHeaderAt takes as the least length.
constexpr uint32_t kFixedBytes = 128;  // the fields before the file name
constexpr uint32_t kMaxHeader = 65536;
constexpr uint32_t kFlagAsStored = 1;
constexpr size_t kPrintBytes = 64 * 1024;  // read at each end of the video
// The largest frame side a part may state: the source refuses larger frames.
constexpr int32_t kMaxSide = 8192;

std::string ErrnoText(int error) {
    return std::generic_category().message(error);
}

// Drops the result of fclose, which is fine for reading. The writers release the handle and close
// it themselves, because buffered data may fail to reach the disk only at the close.
struct SFileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using SFile = std::unique_ptr<FILE, SFileCloser>;

// CRC-32 as zlib and PNG compute it, over pieces in turn.
class SCrc {
public:
    void Add(const void* data, size_t bytes) {
        m_nState = av_crc(m_pTable, m_nState, static_cast<const uint8_t*>(data), bytes);
    }
    // Inverts a copy and leaves the running state alone, so reading the value does not disturb
    // pieces added later.
    uint32_t Value() const { return m_nState ^ UINT32_MAX; }

private:
    const AVCRC* m_pTable = av_crc_get_table(AV_CRC_32_IEEE_LE);
    uint32_t m_nState = UINT32_MAX;
};

// Appends the low bytes of value, lowest first, and drops the rest, so the caller picks a width
// that holds the value. A negative number cast to uint64_t keeps its two's complement pattern: -1
// in 8 bytes is eight times FF, and the cast back in DecodeHeader gives -1 again.
void PutLe(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

uint64_t GetLe(const uint8_t* in, int bytes) {
    uint64_t value = 0;
    // Starts at the highest byte and shifts it up as lower ones join: the bytes 02 01 give 1, then
    // 1 * 256 + 2 = 258.
    for (int i = bytes - 1; i >= 0; --i) {
        value = value << 8 | in[i];
    }
    return value;
}

// The order of the calls is the file layout. DecodeHeader reads the same fields at fixed offsets,
// so a field added, moved or resized here has to change there too, along with kFixedBytes and the
// version.
std::vector<uint8_t> EncodeHeader(const SPartHeader& h) {
    std::vector<uint8_t> out(kMagic, kMagic + 8);
    PutLe(out, kVersion, 4);
    PutLe(out, static_cast<uint32_t>(h.m_eKind), 4);
    PutLe(out, 0, 4);  // the length, set below
    PutLe(out, h.m_bAsStored ? kFlagAsStored : 0, 4);
    PutLe(out, h.m_print.m_llSize, 8);
    PutLe(out, static_cast<uint64_t>(h.m_print.m_llFrames), 8);
    out.insert(out.end(), h.m_print.m_hash.begin(), h.m_print.m_hash.end());
    PutLe(out, static_cast<uint32_t>(h.m_nWidth), 4);
    PutLe(out, static_cast<uint32_t>(h.m_nHeight), 4);
    const SFrameSelection& s = h.m_selection;
    for (const int64_t value :
         {s.m_llFrom, s.m_llTo, s.m_llEvery, s.m_llPartFirst, s.m_llPartLast, h.m_llFrames}) {
        PutLe(out, static_cast<uint64_t>(value), 8);
    }
    for (const std::string* text : {&h.m_strTitle, &h.m_strOptions}) {
        PutLe(out, text->size(), 2);
        out.insert(out.end(), text->begin(), text->end());
    }
    // Pads with zeros so that the header with its CRC is a multiple of 4. A 5-byte title and no
    // options end at 128 + 2 + 5 + 2 = 137; (137 + 7) / 4 * 4 - 4 = 140, and the CRC makes it 144.
    out.resize((out.size() + 4 + 3) / 4 * 4 - 4, 0);
    const uint32_t length = static_cast<uint32_t>(out.size() + 4);
    // The length is known only after the texts and the padding, so it overwrites the placeholder
    // at offset 16. This must come before the CRC, which covers it.
    for (int i = 0; i < 4; ++i) {
        out[16 + i] = static_cast<uint8_t>(length >> (8 * i));
    }
    SCrc crc;
    crc.Add(out.data(), out.size());
    PutLe(out, crc.Value(), 4);
    return out;
}

// The file name of a video: no folder in it, nothing that names another folder.
bool IsPlainName(const std::string& name) {
    // The name comes from the part file and names the joined output, so a slash or ".." could lead
    // out of the intended folder, and a NUL would cut the path short in C calls.
    return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// Checks and decodes a header of bytes (its length as stated).
bool DecodeHeader(const std::vector<uint8_t>& in, SPartHeader& h, std::string& why) {
    // Needs at least kFixedBytes + 8 bytes, which ReadHeaderAt ensures; the fixed offsets and the
    // subtractions of 4 below rely on it. On failure h may be partly filled.
    const uint8_t* p = in.data();
    SCrc crc;
    crc.Add(p, in.size() - 4);
    if (crc.Value() != GetLe(p + in.size() - 4, 4)) {
        why = "its header is damaged (CRC mismatch)";
        return false;
    }
    const uint32_t kind = static_cast<uint32_t>(GetLe(p + 12, 4));
    const uint32_t flags = static_cast<uint32_t>(GetLe(p + 20, 4));
    // Compared as a plain number before the cast, so that m_eKind never holds a value outside the
    // enum.
    if (kind != static_cast<uint32_t>(EPartKind::Average) &&
        kind != static_cast<uint32_t>(EPartKind::Avi)) {
        why = "it is of an unknown kind (" + std::to_string(kind) + ")";
        return false;
    }
    // An unknown bit could change what the frames mean, so the part is refused rather than read
    // without it.
    if ((flags & ~kFlagAsStored) != 0) {
        why = "its header has unknown flags";
        return false;
    }
    h.m_eKind = static_cast<EPartKind>(kind);
    h.m_bAsStored = (flags & kFlagAsStored) != 0;
    h.m_print.m_llSize = GetLe(p + 24, 8);
    h.m_print.m_llFrames = static_cast<int64_t>(GetLe(p + 32, 8));
    std::memcpy(h.m_print.m_hash.data(), p + 40, 32);
    h.m_nWidth = static_cast<int32_t>(GetLe(p + 72, 4));
    h.m_nHeight = static_cast<int32_t>(GetLe(p + 76, 4));
    // Must stay in the order in which EncodeHeader writes these six values, since each is found by
    // its index: the third, m_llEvery, lies at 80 + 8 * 2 = 96.
    int64_t* fields[] = {&h.m_selection.m_llFrom,     &h.m_selection.m_llTo,
                         &h.m_selection.m_llEvery,    &h.m_selection.m_llPartFirst,
                         &h.m_selection.m_llPartLast, &h.m_llFrames};
    for (size_t i = 0; i < std::size(fields); ++i) {
        *fields[i] = static_cast<int64_t>(GetLe(p + 80 + 8 * i, 8));
    }
    size_t at = kFixedBytes;
    for (std::string* text : {&h.m_strTitle, &h.m_strOptions}) {
        // The last 4 bytes are the CRC, so a text has to end before them. The length is at most
        // 65535, so the sum at + length cannot wrap.
        if (at + 2 > in.size() - 4) {
            why = "its header is cut short";
            return false;
        }
        const size_t length = GetLe(p + at, 2);
        at += 2;
        if (at + length > in.size() - 4) {
            why = "its header is cut short";
            return false;
        }
        text->assign(reinterpret_cast<const char*>(p + at), length);
        at += length;
    }
    // Every field within what a run can make: a part file is outside input.
    const SFrameSelection& s = h.m_selection;
    const int64_t frames = h.m_print.m_llFrames;
    // The bound on the sides also keeps later arithmetic small: 8192 * 8192 * 3 sums of 8 bytes
    // are about 1.6 GB, far from overflowing 64 bits. A last frame of -1 is let through, and only
    // a real one is compared with the first.
    const bool ok = h.m_print.m_llSize > 0 && frames > 0 && h.m_nWidth > 0 &&
                    h.m_nWidth <= kMaxSide && h.m_nHeight > 0 && h.m_nHeight <= kMaxSide &&
                    s.m_llFrom >= 0 && s.m_llFrom < frames && s.m_llTo >= -1 && s.m_llTo < frames &&
                    s.m_llEvery >= 1 && s.m_llEvery <= INT32_MAX && s.m_llPartFirst >= 0 &&
                    s.m_llPartFirst <= s.m_llPartLast && s.m_llPartLast < frames &&
                    (s.m_llTo < 0 || s.m_llFrom <= s.m_llTo);
    if (!ok) {
        why = "its header holds values no run makes";
        return false;
    }
    // Count runs only after the ranges above hold, so it never sees a step of zero or a reversed
    // part. A part that selects no frames is refused as well.
    if (h.m_llFrames != s.Count(frames) || h.m_llFrames <= 0) {
        why = "it holds " + std::to_string(h.m_llFrames) + " frames where its frames " +
              std::to_string(s.m_llPartFirst) + " to " + std::to_string(s.m_llPartLast) +
              " select " + std::to_string(s.Count(frames));
        return false;
    }
    if (!IsPlainName(h.m_strTitle)) {
        why = "its video's name is not a file name";
        return false;
    }
    // The unsigned type matters: as signed chars, UTF-8 bytes from 0x80 up would be negative and
    // fail the test against 0x20.
    for (const unsigned char c : h.m_strOptions) {
        if (c < 0x20 || c == 0x7F) {
            why = "its options are not text";
            return false;
        }
    }
    return true;
}

// Reads exactly bytes at offset; false at the end of the file or on an error.
bool ReadAt(FILE* file, uint64_t offset, void* out, size_t bytes) {
    // Leaves the file position just after the bytes read; AddPartSums goes on reading from there.
    return std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0 &&
           std::fread(out, 1, bytes, file) == bytes;
}

// The header of length bytes at offset.
bool ReadHeaderAt(FILE* file, uint64_t offset, uint32_t length, SPartHeader& h, std::string& why) {
    // Checked before the buffer is allocated, so a damaged length cannot ask for more than 64 KiB.
    if (length < kFixedBytes + 8 || length > kMaxHeader || length % 4 != 0) {
        why = "its header length is wrong";
        return false;
    }
    std::vector<uint8_t> bytes(length);
    if (!ReadAt(file, offset, bytes.data(), length) || std::memcmp(bytes.data(), kMagic, 8) != 0) {
        why = "its header cannot be read";
        return false;
    }
    // Looked at before the CRC and the fields, so a part of another version is reported as such
    // and its layout is not interpreted by the rules of this one.
    const uint32_t version = static_cast<uint32_t>(GetLe(bytes.data() + 8, 4));
    if (version != kVersion) {
        why = "it is of version " + std::to_string(version) + ", this program reads version " +
              std::to_string(kVersion);
        return false;
    }
    // The caller took length from outside this check, for an AVI part from the end of the file, so
    // the header's own copy must agree.
    if (GetLe(bytes.data() + 16, 4) != length) {
        why = "its header length is wrong";
        return false;
    }
    return DecodeHeader(bytes, h, why);
}

// One sum for each colour byte of a frame. The product is taken in 64 bits, and ReadPartHeader
// uses it only after the sides are checked.
uint64_t SumCount(const SPartHeader& h) {
    return static_cast<uint64_t>(h.m_nWidth) * static_cast<uint64_t>(h.m_nHeight) * 3;
}

}  // namespace

bool ReadVideoPrint(const std::string& path, int64_t frames, SVideoPrint& print, std::string& why) {
    SFile file(std::fopen(path.c_str(), "rb"));
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    if (!file || error) {
        why = "cannot read " + path + ": " + ErrnoText(file ? error.value() : errno);
        return false;
    }
    print.m_llSize = size;
    print.m_llFrames = frames;
    std::vector<uint8_t> bytes(kPrintBytes);
    std::unique_ptr<AVSHA, decltype(&av_free)> sha(av_sha_alloc(), &av_free);
    if (!sha || av_sha_init(sha.get(), 256) < 0) {
        why = "out of memory";
        return false;
    }
    // A file shorter than 64 KiB is hashed whole, twice, as both offsets are 0. At 100 KiB the
    // pieces start at 0 and 36 KiB and overlap by 28 KiB. An empty file still gets a print, but
    // DecodeHeader refuses a header with a video size of 0.
    const size_t head = static_cast<size_t>(std::min<uintmax_t>(size, kPrintBytes));
    for (const uint64_t offset : {uint64_t{0}, static_cast<uint64_t>(size - head)}) {
        if (!ReadAt(file.get(), offset, bytes.data(), head)) {
            // A file that ends early sets no error flag and leaves no useful errno, so EIO stands
            // for it.
            why = "cannot read " + path + ": " + ErrnoText(std::ferror(file.get()) ? errno : EIO);
            return false;
        }
        av_sha_update(sha.get(), bytes.data(), static_cast<unsigned>(head));
    }
    av_sha_final(sha.get(), print.m_hash.data());
    return true;
}

// The frame numbers are not padded with zeros, so names sorted as text need not be in frame order:
// "100-199" comes before "20-99".
std::string PartFileName(const std::string& base, int64_t first, int64_t last, EPartKind kind) {
    return base + "." + std::to_string(first) + "-" + std::to_string(last) +
           (kind == EPartKind::Average ? ".average.part" : ".avi.part");
}

bool WriteAveragePart(const std::string& path, const SPartHeader& header,
                      const std::function<void(int32_t row, uint64_t* out)>& rowSums,
                      std::string& why) {
    SFile file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        why = ErrnoText(errno);
        return false;
    }
    const std::vector<uint8_t> head = EncodeHeader(header);
    // Four bytes a sum hold 16,843,009 frames of 255; longer parts take eight.
    const uint32_t width = header.m_llFrames <= int64_t{UINT32_MAX / 255} ? 4 : 8;
    const size_t rowSize = static_cast<size_t>(header.m_nWidth) * 3;
    // One buffer serves every row, so rowSums must set all its entries; one left alone would keep
    // the value of the row before.
    std::vector<uint64_t> sums(rowSize);
    std::vector<uint8_t> bytes;
    bytes.reserve(rowSize * width);
    SCrc crc;
    // The header has its own CRC and stays out of this one, which covers the width and the sums as
    // AddPartSums recomputes it. The CRC itself is written unsummed too.
    auto put = [&](const std::vector<uint8_t>& data, bool bSummed) {
        if (bSummed) {
            crc.Add(data.data(), data.size());
        }
        return std::fwrite(data.data(), 1, data.size(), file.get()) == data.size();
    };
    bool ok = put(head, false);
    bytes.clear();
    PutLe(bytes, width, 4);
    ok = ok && put(bytes, true);
    // Rows are asked for in order, and no more of them once a write has failed.
    for (int32_t row = 0; ok && row < header.m_nHeight; ++row) {
        rowSums(row, sums.data());
        bytes.clear();
        for (const uint64_t sum : sums) {
            PutLe(bytes, sum, static_cast<int>(width));
        }
        ok = put(bytes, true);
    }
    bytes.clear();
    PutLe(bytes, crc.Value(), 4);
    ok = ok && put(bytes, false);
    // Saved before fclose, which may change errno. The close runs even after a failed write, and
    // its own failure counts, since it flushes the last buffered bytes.
    const int error = ok ? 0 : errno;
    if (std::fclose(file.release()) != 0 || !ok) {
        why = ErrnoText(ok ? errno : error);
        return false;
    }
    return true;
}

bool AppendAviPartTrailer(const std::string& path, const SPartHeader& header, std::string& why) {
    SFile file(std::fopen(path.c_str(), "ab"));
    if (!file) {
        why = ErrnoText(errno);
        return false;
    }
    const std::vector<uint8_t> head = EncodeHeader(header);
    std::vector<uint8_t> chunk = {'J', 'U', 'N', 'K'};
    // The chunk's size leaves out its 8-byte name and size but counts the header, its length and
    // the tail mark. A 144-byte header gives 156, and 164 bytes are appended in all.
    PutLe(chunk, head.size() + 12, 4);  // even: the header's length is a multiple of 4
    chunk.insert(chunk.end(), head.begin(), head.end());
    PutLe(chunk, head.size(), 4);
    chunk.insert(chunk.end(), kTail, kTail + 8);
    const bool ok = std::fwrite(chunk.data(), 1, chunk.size(), file.get()) == chunk.size();
    const int error = ok ? 0 : errno;
    if (std::fclose(file.release()) != 0 || !ok) {
        why = ErrnoText(ok ? errno : error);
        return false;
    }
    return true;
}

bool ReadPartHeader(const std::string& path, SPartHeader& header, std::string& why) {
    SFile file(std::fopen(path.c_str(), "rb"));
    std::error_code error;
    const uintmax_t size = file ? std::filesystem::file_size(path, error) : 0;
    if (!file || error) {
        why = ErrnoText(file ? error.value() : errno);
        return false;
    }
    uint8_t start[20] = {};
    // Twenty bytes reach just past the length field at offset 16, enough to tell the kinds apart
    // and to size the header.
    if (size < sizeof start || !ReadAt(file.get(), 0, start, sizeof start)) {
        why = "it is not a Molvane part file";
        return false;
    }
    if (std::memcmp(start, kMagic, 8) == 0) {
        const uint32_t length = static_cast<uint32_t>(GetLe(start + 16, 4));
        if (!ReadHeaderAt(file.get(), 0, length, header, why)) {
            return false;
        }
        if (header.m_eKind != EPartKind::Average) {
            why = "it is not a Molvane part file";
            return false;
        }
        uint8_t width[4];
        // The 8 bytes are the width and the closing CRC. If they do not fit or cannot be read, w
        // stays 0 and fails the test below.
        const bool read = size >= uint64_t{length} + 8 && ReadAt(file.get(), length, width, 4);
        const uint64_t w = read ? GetLe(width, 4) : 0;
        if (w != 4 && w != 8) {
            why = "its sums are damaged";
            return false;
        }
        // Exact, so both a cut file and one with bytes added are refused. A 2 x 2 frame with a
        // 144-byte header and 4-byte sums needs 144 + 8 + 4 * 12 = 200 bytes. The CRC of the sums
        // is left to AddPartSums.
        if (size != length + 8 + w * SumCount(header)) {
            why = "it is " + std::to_string(size) + " bytes long, its sums need " +
                  std::to_string(length + 8 + w * SumCount(header));
            return false;
        }
        return true;
    }
    // An AVI part: the header is in a chunk at the end of the file.
    uint8_t tail[12];
    if (std::memcmp(start, "RIFF", 4) != 0 || size < 20 ||
        !ReadAt(file.get(), size - 12, tail, 12) || std::memcmp(tail + 4, kTail, 8) != 0) {
        why = "it is not a Molvane part file";
        return false;
    }
    const uint32_t length = static_cast<uint32_t>(GetLe(tail, 4));
    uint8_t chunk[8];
    // The size test comes before the subtractions, which would wrap on a short file; it leaves
    // room for the 12-byte RIFF start. In a file of 10164 bytes with a 144-byte header, the chunk
    // starts at 10000, the header at 10008 and the tail at 10152.
    if (length > kMaxHeader || size < uint64_t{length} + 20 + 12 ||
        !ReadAt(file.get(), size - 20 - length, chunk, 8) || std::memcmp(chunk, "JUNK", 4) != 0 ||
        GetLe(chunk + 4, 4) != uint64_t{length} + 12) {
        why = "its header is damaged";
        return false;
    }
    if (!ReadHeaderAt(file.get(), size - 12 - length, length, header, why)) {
        return false;
    }
    if (header.m_eKind != EPartKind::Avi) {
        why = "it is not a Molvane part file";
        return false;
    }
    return true;
}

bool AddPartSums(const std::string& path, const SPartHeader& header, uint64_t* totals,
                 std::string& why) {
    SFile file(std::fopen(path.c_str(), "rb"));
    uint8_t start[20];
    if (!file || !ReadAt(file.get(), 0, start, sizeof start)) {
        why = file ? std::string("it cannot be read") : ErrnoText(errno);
        return false;
    }
    // Not checked again here: the path must have passed ReadPartHeader, and header must be what
    // that call gave.
    const uint32_t length = static_cast<uint32_t>(GetLe(start + 16, 4));
    uint8_t head[4];
    if (!ReadAt(file.get(), length, head, 4)) {
        why = "its sums cannot be read";
        return false;
    }
    SCrc crc;
    crc.Add(head, 4);
    const uint32_t width = static_cast<uint32_t>(GetLe(head, 4));
    if (width != 4 && width != 8) {
        why = "its sums are damaged";
        return false;
    }
    // No byte of a frame exceeds 255: a larger sum is damage.
    const uint64_t most = 255 * static_cast<uint64_t>(header.m_llFrames);
    const uint64_t count = SumCount(header);
    constexpr size_t kChunk = 1 << 16;
    // The sums pass through a buffer of 65536 at a time, 256 or 512 KiB, so memory use does not
    // grow with the frame size.
    std::vector<uint8_t> bytes(kChunk * width);
    bool bTooLarge = false;
    for (uint64_t at = 0; at < count; at += kChunk) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, count - at));
        if (std::fread(bytes.data(), width, n, file.get()) != n) {
            why = "its sums are cut short";
            return false;
        }
        crc.Add(bytes.data(), n * width);
        for (size_t i = 0; i < n; ++i) {
            const uint64_t sum = GetLe(bytes.data() + i * width, static_cast<int>(width));
            bTooLarge = bTooLarge || sum > most;
            // Added before the CRC is known, which saves a second pass but is why totals cannot be
            // used after a failure. They have to be zero before the first part.
            totals[at + i] += sum;
        }
    }
    uint8_t stated[4];
    if (std::fread(stated, 1, 4, file.get()) != 4 || GetLe(stated, 4) != crc.Value()) {
        why = "its sums are damaged (CRC mismatch)";
        return false;
    }
    // Reported only after the CRC matched, so ordinary damage gets the CRC message, and this one
    // means sums that were written too large. For 10 frames the limit is 2550.
    if (bTooLarge) {
        why = "its sums are larger than its frames can add up to";
        return false;
    }
    return true;
}
