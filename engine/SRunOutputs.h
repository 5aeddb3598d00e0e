// What a conversion run writes into while it lasts: the AVI writer, the accumulator of
// an average, the still encoders of a sequence, and the tally of failed writes. Made at
// the run's first frame; whoever lets go of it last (the document at the end of the run,
// or a frame still in the callback) completes it: the stills are all written, the AVI
// file is closed (a complete file) and the accumulator freed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "SFrameAccumulator.h"
#include "SStillEncoderPool.h"
#include "SWriteFailures.h"

class SAviWriter;

class SRunOutputs {
public:
    explicit SRunOutputs(int32_t mode) : m_nMode(mode) {}
    ~SRunOutputs();
    SRunOutputs(const SRunOutputs&) = delete;
    SRunOutputs& operator=(const SRunOutputs&) = delete;

    // Waits for the stills and closes the AVI file; what failed goes to m_failures.
    void Finish();

    const int32_t m_nMode;
    SAviWriter* m_pWriter = nullptr;  // ModeAvi, owned; closed by Finish
    std::string m_strAviName;
    int32_t m_nAviFramesFailed = 0;
    std::unique_ptr<float[]> m_pAccumulator;      // ModeAverage
    size_t m_nAccumulated = 0;                    // elements in m_pAccumulator
    std::unique_ptr<SFrameAccumulator> m_pAdder;  // adds the frames into m_pAccumulator
    std::unique_ptr<SStillEncoderPool> m_pPool;   // ModeSequence
    SWriteFailures m_failures;
};
