/*
 * Gives a run the sink its mode calls for and completes it through Finish, called by the run's end
 * or, failing that, by the destructor.
 */
#include "engine/run/SRunOutputs.h"

#include "engine/run/ProcessingMode.h"

SRunOutputs::SRunOutputs(int32_t mode, SRunRecordPtr record, SCompressionChooser chooser)
    : m_nMode(mode), m_pRecord(std::move(record)) {
    switch (mode) {
        case ModeSequence:
            m_pSink = std::make_unique<SSequenceSink>(m_pRecord, &m_failures);
            break;
        case ModeAvi:
            m_pSink = std::make_unique<SAviSink>(m_pRecord, std::move(chooser));
            break;
        case ModeAverage:
            m_pSink = std::make_unique<SAverageSink>(m_pRecord);
            break;
        // The sink stays null, and Finish returns 0.
        default:
            break;
    }
}

SRunOutputs::~SRunOutputs() {
    const int32_t written = Finish(false);
    // Called after Finish, so the callback reads final failures from members still alive.
    if (m_fnCutShort) {
        m_fnCutShort(*this, written);
    }
}

int32_t SRunOutputs::Finish(bool bRunEnded) {
    // Held while the sink finishes, so a concurrent caller waits and gets the final count.
    std::lock_guard<std::mutex> lock(m_finishLock);
    if (!m_bFinished && m_pSink) {
        m_nWritten = m_pSink->Finish(m_failures, bRunEnded);
    }
    m_bFinished = true;
    return m_nWritten;
}
