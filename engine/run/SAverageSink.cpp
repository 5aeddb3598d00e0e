#include <cerrno>
#include <new>
#include <system_error>

#include "engine/run/AverageOutput.h"
#include "engine/run/SRunSink.h"
#include "engine/source/SFrameConverter.h"

SAverageSink::SAverageSink(SRunRecordPtr record) : m_pRecord(std::move(record)) {}

SFrameAccumulator& SAverageSink::Adder(const SFrameConverter* pictures) {
    if (!m_pAdder) {
        const SBitmapInfoHeader& bih = m_pRecord->m_bih;
        const uint64_t count = static_cast<uint64_t>(bih.biWidth) * 3 * bih.biHeight;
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

void SAverageSink::Frame(int64_t, const uint8_t* rows, size_t stride) {
    // The sum is laid out in rows of exactly width * 3 elements; the frame's rows are packed
    // as they are copied for the adding threads.
    if (m_pAdder && m_bPictures) {
        return;  // as in TakeFrame
    }
    Adder(nullptr).Add(rows, static_cast<size_t>(m_pRecord->m_bih.biWidth) * 3, stride);
    ++m_nFrames;  // summed beside the decoding of the next frames
}

void SAverageSink::TakeFrame(int64_t, SDeliveredFrame& frame, size_t stride) {
    const SBitmapInfoHeader& bih = m_pRecord->m_bih;
    const size_t row = static_cast<size_t>(bih.biWidth) * 3;
    const SFrameConverter* converter = frame.Converter();
    // The decoder's picture itself where it is the frame layout's size once turned; a frame
    // whose picture cannot be converted is left out, as by default.
    const bool bPicture = frame.Picture() && converter &&
                          converter->Stride() == static_cast<int>(stride) &&
                          converter->SizeImage() == stride * static_cast<size_t>(bih.biHeight);
    if (bPicture && (!m_pAdder || m_bPictures)) {
        if (Adder(converter).AddPicture(frame.Picture())) {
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
            [&](uint8_t* slot) { return frame.CopyRows(slot, row, stride, bih.biHeight); })) {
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
    const bool bTopFirst = m_pAdder->MeansTopFirst();
    m_pAdder.reset();
    if (bFailed) {
        failures.Add(base + ".dim/.ima: a frame of " + m_pRecord->m_strPathName +
                     " could not be converted");
        m_pAccumulator.reset();
        return 0;
    }
    const SBitmapInfoHeader& bih = m_pRecord->m_bih;
    const int32_t written = WriteAverageOutput(m_pAccumulator.get(), bih.biWidth, bih.biHeight,
                                               bTopFirst, base, failures);
    m_pAccumulator.reset();
    return written;
}
