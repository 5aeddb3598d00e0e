/*
 * Ends a run's outputs, clearing each pointer on the way, so that the destructor's Finish after an
 * explicit one finds nothing left to do.
 */
#include "SRunOutputs.h"

#include "AviOutput.h"

SRunOutputs::~SRunOutputs() {
    Finish();
}

void SRunOutputs::Finish() {
    if (m_pPool) {
        m_pPool->Finish();
        m_pPool.reset();
    }
    if (m_pWriter) {
        SAviWriter* writer = m_pWriter;
        m_pWriter = nullptr;
        std::string error;
        const bool bComplete = CloseAviWriter(writer, &error);
        // A file that closes well still counts as one failure if frames were lost.
        if (m_nAviFramesFailed > 0 || !bComplete) {
            m_failures.Add(error.empty() ? m_strAviName + ": the file could not be completed"
                                         : error);
        }
    }
    m_pAdder.reset();  // its threads write into the accumulator
    m_pAccumulator.reset();
}
