/*
 * Works out which frame indexes a run selects and the names its outputs get. First and Last narrow
 * the range to the part and settle on the grid that starts at m_llFrom. Holds and Count build on
 * both, so they agree at a part's edges.
 */
#include "engine/run/SRunRecord.h"

#include <cstdio>

int64_t SFrameSelection::First() const {
    if (!IsPart() || m_llPartFirst <= m_llFrom) {
        return m_llFrom;
    }
    // The first frame of the part on the grid of every-th frames from m_llFrom.
    const int64_t every = m_llEvery > 1 ? m_llEvery : 1;
    // Rounds up to the grid: from 10, every 5 and a part starting at 22 give 10 + 16 / 5 * 5 = 25.
    return m_llFrom + (m_llPartFirst - m_llFrom + every - 1) / every * every;
}

int64_t SFrameSelection::Last(int64_t frameCount) const {
    int64_t last = m_llTo < 0 || m_llTo > frameCount - 1 ? frameCount - 1 : m_llTo;
    if (IsPart() && m_llPartLast < last) {
        last = m_llPartLast;
    }
    // A last index before m_llFrom stays below First(), which is how Count comes to 0, as for a
    // video without frames.
    if (m_llEvery <= 1 || last < m_llFrom) {
        return last;
    }
    return m_llFrom + (last - m_llFrom) / m_llEvery * m_llEvery;
}

bool SFrameSelection::Holds(int64_t index, int64_t frameCount) const {
    if (IsWhole()) {
        return true;
    }
    return index >= First() && index <= Last(frameCount) &&
           (m_llEvery <= 1 || (index - m_llFrom) % m_llEvery == 0);
}

int64_t SFrameSelection::Count(int64_t frameCount) const {
    const int64_t first = First();
    const int64_t last = Last(frameCount);
    return last < first ? 0 : (last - first) / (m_llEvery > 1 ? m_llEvery : 1) + 1;
}

void OutputBasesFor(const std::string& path, const std::string& title, const std::string& folder,
                    std::string& outputBase, std::string& averageBase) {
    if (folder.empty()) {
        outputBase = path;
        averageBase = title;
        return;
    }
    outputBase = folder + (folder.back() == '/' ? "" : "/") + title;
    averageBase = outputBase;
}

std::string StillName(const std::string& base, int64_t number, EStillFormat format) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "_%04d.%s", static_cast<int32_t>(number),
                  StillExtension(format));
    return base + suffix;
}
