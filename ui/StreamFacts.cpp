/*
 * Merges what the document's frame index, its statistics and the frames already shown tell about
 * each frame, and answers by frame number. Update takes the current sources and derives the count
 * and largest size; the lookups then choose a source per question. The statistics are not copied:
 * m_pStats points into the document, so Forget must run before that document goes, and it points
 * back to the empty m_none so the pointer is never null.
 */
#include "ui/StreamFacts.h"

#include <algorithm>

#include "engine/document/CQuorinDoc.h"
#include "engine/index/SFrameIndex.h"

void SStreamFacts::Update(const CQuorinDoc& doc) {
    m_pIndex = doc.GetFrameIndex();
    m_pStats = &doc.GetFrameStats();
    m_stream = doc.GetStatsStream();
    m_bStatsDone = doc.FrameStatsDone();
    m_llFrameTime = doc.GetFrameTime();
    m_llCount = std::max<int64_t>(doc.GetFrameCount(), 0);
    if (!m_pStats->empty()) {
        // The rows can reach past the document's count: with a count of 100 and a last row for
        // frame 102, the count becomes 103.
        m_llCount = std::max(m_llCount, m_pStats->back().m_llFrame + 1);
    }
    m_nMostBytes = 0;
    // Must follow the assignments above, since Bytes reads the index and rows. Unknown sizes are
    // -1 and leave the maximum at 0.
    for (int64_t n = 0; n < m_llCount; ++n) {
        m_nMostBytes = std::max(m_nMostBytes, Bytes(n));
    }
}

void SStreamFacts::Forget() {
    m_pIndex.reset();
    m_pStats = &m_none;
    m_stream = SStatsStream{};
    m_shown.clear();
    m_llCount = 0;
    m_llFrameTime = 0;
    m_nMostBytes = 0;
    m_bStatsDone = false;
}

void SStreamFacts::NoteShown(int64_t frame, char type) {
    // The list holds one char for every number up to the highest shown, so the limit bounds its
    // memory.
    if (frame < 0 || frame > (int64_t{1} << 31)) {
        return;
    }
    if (static_cast<size_t>(frame) >= m_shown.size()) {
        m_shown.resize(static_cast<size_t>(frame) + 1, '?');
    }
    m_shown[static_cast<size_t>(frame)] = type;
}

// With rows for frames 0, 1, 2, 4 and 5, frame 4 is not at place 4, so the binary search finds it
// at place 3; frame 3 gives null. The search needs rows in ascending order. The pointer lasts only
// until the document's vector reallocates.
const SFrameStats* SStreamFacts::Stats(int64_t n) const {
    const std::vector<SFrameStats>& rows = *m_pStats;
    // Rows are numbered from 0 without gaps but where a frame did not decode.
    if (n >= 0 && static_cast<size_t>(n) < rows.size() &&
        rows[static_cast<size_t>(n)].m_llFrame == n) {
        return &rows[static_cast<size_t>(n)];
    }
    const auto it =
        std::lower_bound(rows.begin(), rows.end(), n,
                         [](const SFrameStats& row, int64_t v) { return row.m_llFrame < v; });
    return it != rows.end() && it->m_llFrame == n ? &*it : nullptr;
}

// The index comes first, but a frame whose size it does not know still gets the size from its row.
int32_t SStreamFacts::Bytes(int64_t n) const {
    if (m_pIndex && n >= 0 && n < m_pIndex->Count() && m_pIndex->BytesOf(n) >= 0) {
        return m_pIndex->BytesOf(n);
    }
    const SFrameStats* row = Stats(n);
    return row != nullptr ? row->m_nBytes : -1;
}

// Unlike in Bytes, the index's answer is final for frames it covers.
bool SStreamFacts::Key(int64_t n) const {
    if (m_pIndex && n >= 0 && n < m_pIndex->Count()) {
        return m_pIndex->IsKeyFrame(n);
    }
    const SFrameStats* row = Stats(n);
    return row != nullptr && row->m_bKey;
}

char SStreamFacts::Type(int64_t n) const {
    if (const SFrameStats* row = Stats(n)) {
        return row->m_cType;
    }
    return n >= 0 && static_cast<size_t>(n) < m_shown.size() ? m_shown[static_cast<size_t>(n)]
                                                             : '?';
}

// A row's own time is preferred. Otherwise, with a frame time of 400000, frame 50 is placed at 50
// * 400000 / 1e7 = 2 seconds.
bool SStreamFacts::Seconds(int64_t n, double* seconds) const {
    if (const SFrameStats* row = Stats(n);
        row != nullptr && StatsSeconds(*row, m_stream, seconds)) {
        return true;
    }
    // The frame's place at the average rate, as the window names frames.
    if (m_llFrameTime > 0) {
        *seconds = static_cast<double>(n) * static_cast<double>(m_llFrameTime) / 1e7;
        return true;
    }
    return false;
}
