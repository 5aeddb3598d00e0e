// What the window knows of each frame of the open file, for the timeline and the plots:
// coded size and key mark from the frame index (as it is read), picture type and levels
// from the frames' statistics (measured in the background) or, until they come, from the
// frames shown. Lives on the UI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/stats/FrameStats.h"

class CQuorinDoc;
class SFrameIndex;

class SStreamFacts {
public:
    SStreamFacts() = default;
    SStreamFacts(const SStreamFacts&) = delete;
    SStreamFacts& operator=(const SStreamFacts&) = delete;

    // Reads the index and statistics the document holds now.
    void Update(const CQuorinDoc& doc);
    void Forget();
    // A frame shown, with the type its decoder gave.
    void NoteShown(int64_t frame, char type);

    int64_t Count() const { return m_llCount; }
    // Frame n's coded size (-1: unknown), key mark, picture type ('?': unknown), time in
    // seconds (false: unknown).
    int32_t Bytes(int64_t n) const;
    bool Key(int64_t n) const;
    char Type(int64_t n) const;
    bool Seconds(int64_t n, double* seconds) const;
    // Its statistics; null until measured.
    const SFrameStats* Stats(int64_t n) const;
    // The largest coded size known, and whether every frame is measured.
    int32_t MostBytes() const { return m_nMostBytes; }
    const std::vector<SFrameStats>& AllStats() const { return *m_pStats; }
    bool StatsDone() const { return m_bStatsDone; }

private:
    std::shared_ptr<const SFrameIndex> m_pIndex;
    const std::vector<SFrameStats>* m_pStats = &m_none;  // the document's
    std::vector<SFrameStats> m_none;
    SStatsStream m_stream;
    std::vector<char> m_shown;  // types of frames shown, by number
    int64_t m_llCount = 0;
    int64_t m_llFrameTime = 0;  // 100 ns
    int32_t m_nMostBytes = 0;
    bool m_bStatsDone = false;
};
