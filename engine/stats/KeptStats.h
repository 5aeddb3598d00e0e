// The statistics of every frame of a video, kept beside its kept frame index (SKeptIndex:
// the same folder, name, key and limit), so that a video is measured once and its rows are
// read back at the next opening, by the window and the command line alike.
//
// The file: a header (magic, version, the video's key as the index keeps it, its path and
// stream, the rows' time base and luma depth), one record of kRecordBytes per frame
// measured, in frame order, and a trailer (the count of records and a CRC-32 of all that
// comes before it), in the machine's byte order. It is written as the frames are measured,
// so that nothing grows in memory with the video's length, and put in place only once every
// frame is in it.
//
// A kept file is outside input: one that is not a regular file, not whole, of another
// version or another video, or whose rows make no sense (numbers that do not rise, levels
// outside the depth, a mean outside its lowest and highest sample, a picture type no
// decoder names) is ignored, and the video measured again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/index/SKeptIndex.h"
#include "engine/stats/FrameStats.h"

// The bytes of one frame's record.
inline constexpr size_t kKeptStatsRecordBytes = 4 + 8 + 4 + 2 + 2 + 5 * 4 + 2;

// Encodes and decodes the file's parts; decoding refuses anything that is not whole, of
// this version and sensible.
std::string EncodeKeptStatsHeader(const SKeptHeader& header, const SStatsStream& stream);
void EncodeKeptStatsRecord(const SFrameStats& row, std::string* out);
// frameCount: the frames the video has where the caller knows it (0: unknown); no row may
// lie past them.
bool DecodeKeptStats(const std::string& bytes, int64_t frameCount, SKeptHeader* header,
                     SStatsStream* stream, std::vector<SFrameStats>* rows);

class SKeptStats {
public:
    // The kept statistics of that stream of the video at path; none (nothing loaded,
    // nothing added) when keep is false or the environment turns keeping off.
    SKeptStats(const std::string& path, int stream, bool keep);
    SKeptStats(const SKeptStats&) = delete;
    SKeptStats& operator=(const SKeptStats&) = delete;

    // The rows kept for the video as it is now; false when there are none, they cannot be
    // trusted, or keeping is off.
    bool Load(int64_t frameCount, SStatsStream* stream, std::vector<SFrameStats>* rows) const;

    // Keeps the rows of a pass as they come: Add each in frame order, then Commit once the
    // last is in. Nothing is kept when the video changed since this object was made, a
    // row's number does not rise, or Commit is not called.
    void Add(const SStatsStream& stream, const SFrameStats& row);
    bool Commit();

private:
    void Flush();

    SKeptIndex m_index;
    std::string m_strFile;  // empty: nothing can be kept
    std::unique_ptr<SKeptFileWriter> m_pWriter;
    std::string m_buffer;  // encoded, not yet written
    uint32_t m_nCrc = 0;
    uint64_t m_llCount = 0;
    int64_t m_llLastFrame = -1;
    bool m_bBroken = false;  // a row out of order: nothing is kept
};
