/*
 * Counts failed outputs under a mutex and keeps the text of one for Summary.
 */
#include "engine/run/SWriteFailures.h"

void SWriteFailures::Add(const std::string& detail, int64_t order) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Failures of orders 5, 3 and 4, in that sequence, leave 3 named; without an order on both
    // sides, the one already named stays.
    const bool bEarlier = order >= 0 && m_llFirstOrder >= 0 && order < m_llFirstOrder;
    if (m_nFailed++ == 0 || bEarlier) {
        m_strFirst = detail;
        m_llFirstOrder = order;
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
