#include <cerrno>
#include <new>
#include <system_error>

#include "output/AverageWriter.h"
#include "engine/run/SRunSink.h"
#include "engine/run/TempOutput.h"

SAverageSink::SAverageSink(SRunRecordPtr record) : m_pRecord(std::move(record)) {}

SFrameAccumulator& SAverageSink::Adder() {
    if (!m_pAdder) {
        const SBitmapInfoHeader& bih = m_pRecord->m_bih;
        const uint64_t count = static_cast<uint64_t>(bih.biWidth) * 3 * bih.biHeight;
        // The byte count is limited to 32 bits, as every buffer of the output.
        if (count * sizeof(float) > 0xFFFFFFFFu) {
            throw std::bad_alloc();
        }
        m_nCount = count;
        m_pAdder = std::make_unique<SFrameAccumulator>(m_nCount);
    }
    return *m_pAdder;
}

void SAverageSink::Frame(int64_t, const uint8_t* rows, size_t stride) {
    // The sum is laid out in rows of exactly width * 3 elements; the frame's rows are packed
    // as they are copied for the adding threads.
    Adder().Add(rows, static_cast<size_t>(m_pRecord->m_bih.biWidth) * 3, stride);
    ++m_nFrames;  // summed beside the decoding of the next frames
}

void SAverageSink::TakeFrame(int64_t, SDeliveredFrame& frame, size_t stride) {
    const SBitmapInfoHeader& bih = m_pRecord->m_bih;
    const size_t row = static_cast<size_t>(bih.biWidth) * 3;
    // A frame whose picture cannot be converted is left out, as by default.
    if (Adder().AddFilled(
            [&](uint8_t* slot) { return frame.CopyRows(slot, row, stride, bih.biHeight); })) {
        ++m_nFrames;
    }
}

int32_t SAverageSink::Finish(SWriteFailures& failures, bool bRunEnded) {
    if (!m_pAdder || !bRunEnded) {
        m_pAdder.reset();
        return 0;
    }
    // The mean is formed once, from the exact sums of every frame handed over.
    m_pAccumulator = m_pAdder->TakeMeans();
    m_pAdder.reset();
    const SBitmapInfoHeader& bih = m_pRecord->m_bih;
    const std::string& base = m_pRecord->m_strAverageBase;
    // Both files go under one base name: a link or a device in the place of either means
    // no temporary names at all.
    const bool bDevice =
        TempNameFor(base + ".dim") == base + ".dim" || TempNameFor(base + ".ima") == base + ".ima";
    const std::string temp = bDevice ? base : TempNameFor(base);
    int32_t written = 0;
    int blocked = 0;
    for (const char* ending : {".dim", ".ima"}) {
        if (const int error = WhyNotReplaceable(base + ending)) {
            failures.Add(base + ending + ": " + std::generic_category().message(error));
            blocked = error;
        }
    }
    if (blocked) {
        // Nothing is written when either file may not be replaced.
    } else if (!WriteAverageVolume(m_pAccumulator.get(), bih.biWidth, temp.c_str(), bih.biHeight)) {
        const int error = errno;
        std::remove((temp + ".dim").c_str());
        std::remove((temp + ".ima").c_str());
        failures.Add(base + ".dim/.ima: " + std::generic_category().message(error));
    } else {
        for (const char* ending : {".dim", ".ima"}) {
            if (CommitTemp(temp + ending, base + ending)) {
                ++written;
            } else {
                failures.Add(base + ending + ": " + std::generic_category().message(errno));
            }
        }
    }
    m_pAccumulator.reset();
    return written;
}
