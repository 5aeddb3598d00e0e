/*
 * Tallies failed writes under one mutex and words the tally as a message, empty when nothing
 * failed.
 */
#include "engine/SWriteFailures.h"

void SWriteFailures::Add(const std::string& detail) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Tests the count before the increment: three failures leave 3 and the first detail.
    if (m_nFailed++ == 0) {
        m_strFirst = detail;
    }
}

int SWriteFailures::Count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nFailed;
}

std::string SWriteFailures::Summary() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_nFailed == 0) {
        return {};
    }
    if (m_nFailed == 1) {
        return "1 output could not be written: " + m_strFirst;
    }
    return std::to_string(m_nFailed) + " outputs could not be written. The first: " + m_strFirst;
}
