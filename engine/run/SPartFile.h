// Part files: what a run over one part of a video (molvane-cli --part) leaves for merge to
// join with the other parts. An average part holds the exact integer sums of its frames, so
// the parts add up to the sums of one run over every frame and the mean is formed once from
// them; an AVI part is a complete AVI file of its frames. Both carry one header that tells
// which video they come from, with which options, and which frames they hold.
//
// The header (all integers little-endian):
//   0   8  "MOLVPART"
//   8   4  version, 1
//   12  4  kind: 1 average sums, 2 AVI
//   16  4  length of the header in bytes, H (a multiple of 4, at most 65536)
//   20  4  flags: bit 0 set when the frames were taken as stored (--no-autorotate)
//   24  8  the video's size in bytes
//   32  8  the video's frame count
//   40  32 SHA-256 of the video's first 64 KiB followed by its last 64 KiB
//   72  4  frame width, 76 4 frame height (signed)
//   80  8  --from, 88 8 --to (-1: the last frame), 96 8 --every
//   104 8  first and 112 8 last frame of the part (inclusive)
//   120 8  frames the part holds
//   128 2  length of the video's file name, then the name (UTF-8)
//   then 2 length of the options text, then the text (AVI: "codec=NAME quality=Q keyint=K")
//   zeros up to H - 4, then 4 CRC-32 (as zlib's) of the H - 4 bytes before it
// An average part is the header followed by 4 the width of a sum in bytes W (4 or 8), the
// width × height × 3 sums (rows top row first, pixels left to right, each blue, green,
// red: the sum of that byte over the part's frames), and 4 CRC-32 of W and the sums. An AVI
// part is an AVI file followed by a "JUNK" chunk (which AVI readers skip) that holds the
// header, H as 4 bytes and "MOLVTAIL", so that it ends the file.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/run/SRunRecord.h"

enum class EPartKind : uint32_t { Average = 1, Avi = 2 };

// What tells one video file from another without reading it all.
struct SVideoPrint {
    uint64_t m_llSize = 0;
    int64_t m_llFrames = 0;
    std::array<uint8_t, 32> m_hash{};  // SHA-256 of the first and the last 64 KiB
    bool operator==(const SVideoPrint&) const = default;
};

// The print of the video at path, whose index counts frames frames; false with why.
bool ReadVideoPrint(const std::string& path, int64_t frames, SVideoPrint& print, std::string& why);

struct SPartHeader {
    EPartKind m_eKind = EPartKind::Average;
    bool m_bAsStored = false;  // frames as stored, not turned upright
    SVideoPrint m_print;
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    SFrameSelection m_selection;  // the run's frames, and the part's (m_llPartFirst to Last)
    int64_t m_llFrames = 0;       // frames the part holds
    std::string m_strTitle;       // the video's file name: the joined output's name
    std::string m_strOptions;     // AVI: the compression chosen
};

// The name of a part's file: base + ".FIRST-LAST.average.part" or ".FIRST-LAST.avi.part".
std::string PartFileName(const std::string& base, int64_t first, int64_t last, EPartKind kind);

// Writes an average part to path: header, then for each row r (top row first) the sums
// rowSums(r, out) puts into out, width * 3 of them. False with why (errno's text) when the
// file cannot be written.
bool WriteAveragePart(const std::string& path, const SPartHeader& header,
                      const std::function<void(int32_t row, uint64_t* out)>& rowSums,
                      std::string& why);

// Appends the header to the complete AVI file at path. False with why.
bool AppendAviPartTrailer(const std::string& path, const SPartHeader& header, std::string& why);

// Reads the header of the part file at path (either kind) and checks it: every field within
// its range, the frames the part holds those its range selects, an average part exactly as
// long as its sums need. False with why (what is wrong with it) otherwise.
bool ReadPartHeader(const std::string& path, SPartHeader& header, std::string& why);

// Adds the sums of the average part at path, whose header is header, into totals (width *
// height * 3 of them, laid out as in the file). Checks the sums' CRC and that none exceeds
// what the part's frames can add up to; false with why, totals then undefined.
bool AddPartSums(const std::string& path, const SPartHeader& header, uint64_t* totals,
                 std::string& why);
