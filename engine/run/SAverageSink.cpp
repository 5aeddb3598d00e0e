#include <cerrno>
#include <new>
#include <system_error>

#include "engine/run/AverageOutput.h"
#include "engine/run/SRunSink.h"
#include "engine/source/SFrameConverter.h"

SAverageSink::SAverageSink(SRunRecordPtr record) : m_pRecord(std::move(record)) {}

SFrameAccumulator& SAverageSink::Adder(const SFrameConverter* pictures) {
    if (!m_pAdder) {
        const SPictureFormat& format = m_pRecord->m_format;
        const uint64_t count =
            static_cast<uint64_t>(format.RowBytes()) * static_cast<uint64_t>(format.m_nHeight);
        // The byte count is limited to 32 bits, as every buffer of the output.
        if (count * sizeof(float) > 0xFFFFFFFFu) {
            throw std::bad_alloc();
        }
        m_nCount = count;
        try {
            if (pictures) {
                m_pAdder = std::make_unique<SFrameAccumulator>(
                    pictures->ScaleWidth(), pictures->ScaleHeight(), pictures->Orientation());
            } else {
                m_pAdder = std::make_unique<SFrameAccumulator>(m_nCount);
            }
            m_bPictures = pictures != nullptr;
        } catch (const SWorkerStartError& error) {
            throw SOutputCreateError{"Cannot convert " + m_pRecord->m_strPathName + ": " +
                                     error.what()};
        }
    }
    return *m_pAdder;
}

void SAverageSink::Frame(int64_t, const SPicture& frame) {
    // The sum is laid out in packed rows; the frame's rows are packed as they are copied for
    // the adding threads.
    if (m_pAdder && m_bPictures) {
        return;  // as in TakeFrame
    }
    Adder(nullptr).Add(frame);
    ++m_nFrames;  // summed beside the decoding of the next frames
}

void SAverageSink::TakeFrame(int64_t, SDeliveredFrame& frame) {
    const SPictureFormat& format = m_pRecord->m_format;
    const SFrameConverter* converter = frame.Converter();
    // The decoder's picture itself where the converter makes pictures of the run's format; a
    // frame whose picture cannot be converted is left out, as by default.
    const bool bPicture = frame.Stored() && converter && converter->Format() == format;
    if (bPicture && (!m_pAdder || m_bPictures)) {
        if (Adder(converter).AddPicture(frame.Stored())) {
            ++m_nFrames;
        }
        return;
    }
    if (m_pAdder && m_bPictures) {
        // The sums are laid out as the pictures are stored: bytes without a picture behind
        // them do not fit them (a run's frames all come one way).
        return;
    }
    if (Adder(nullptr).AddFilled(
            [&](uint8_t* slot) { return frame.CopyTo(slot, format.RowBytes()); })) {
        ++m_nFrames;
    }
}

int32_t SAverageSink::Finish(SWriteFailures& failures, bool bRunEnded) {
    if (!m_pAdder || !bRunEnded) {
        m_pAdder.reset();
        return 0;
    }
    const std::string& base = m_pRecord->m_strAverageBase;
    if (m_pRecord->m_selection.IsPart()) {
        // A part keeps its exact sums: the mean is formed once, when the parts are merged.
        m_pAdder->Finish();
        int32_t written = 0;
        if (m_pAdder->Failed()) {
            failures.Add(base + ": a frame of " + m_pRecord->m_strPathName +
                         " could not be converted");
        } else {
            written = WriteAveragePartOutput(*m_pAdder, *m_pRecord, failures);
        }
        m_pAdder.reset();
        return written;
    }
    // The mean is formed once, from the exact sums of every frame handed over.
    m_pAccumulator = m_pAdder->TakeMeans();
    const bool bFailed = m_pAdder->Failed();
    m_pAdder.reset();
    if (bFailed) {
        failures.Add(base + ".dim/.ima: a frame of " + m_pRecord->m_strPathName +
                     " could not be converted");
        m_pAccumulator.reset();
        return 0;
    }
    const SPictureFormat& format = m_pRecord->m_format;
    const int32_t written =
        WriteAverageOutput(m_pAccumulator.get(), format.m_nWidth, format.m_nHeight, base, failures);
    m_pAccumulator.reset();
    return written;
}
