#include <vector>

#include "engine/run/SRunSink.h"
#include "engine/run/SStillEncoderPool.h"

void SRunSink::TakeFrame(int64_t number, SDeliveredFrame& frame, size_t stride) {
    if (const uint8_t* rows = frame.Bytes()) {
        Frame(number, rows, stride);
    }
}

SSequenceSink::SSequenceSink(SRunRecordPtr record, SWriteFailures* failures)
    : m_pRecord(std::move(record)), m_pFailures(failures) {}

SSequenceSink::~SSequenceSink() = default;

template <typename Fill>
bool SSequenceSink::Queue(int64_t number, Fill fill) {
    const SBitmapInfoHeader& bih = m_pRecord->m_bih;
    const size_t row = static_cast<size_t>(bih.biWidth) * 3;
    if (!m_pPool) {
        m_pPool = std::make_unique<SStillEncoderPool>(m_pFailures, m_pRecord->m_bMxf,
                                                      m_pRecord->m_eStillCompression,
                                                      m_pRecord->m_stillFormat.m_nJpegQuality);
    }
    std::vector<uint8_t> pixels = m_pPool->TakeBuffer(row * bih.biHeight);
    if (!fill(pixels.data(), row, bih.biHeight)) {
        return false;
    }
    m_pPool->Submit(
        StillName(m_pRecord->m_strOutputBase, number, m_pRecord->m_stillFormat.m_eFormat),
        std::move(pixels), bih.biWidth, bih.biHeight);
    ++m_nFrames;
    return true;
}

void SSequenceSink::Frame(int64_t number, const uint8_t* rows, size_t stride) {
    Queue(number, [&](uint8_t* target, size_t row, int32_t height) {
        PackRows(target, rows, row, stride, height);
        return true;
    });
}

void SSequenceSink::TakeFrame(int64_t number, SDeliveredFrame& frame, size_t stride) {
    Queue(number, [&](uint8_t* target, size_t row, int32_t height) {
        return frame.CopyRows(target, row, stride, height);
    });
}

int32_t SSequenceSink::Finish(SWriteFailures& failures, bool) {
    if (m_pPool) {
        m_pPool->Finish();  // every still is written (or has failed) from here on
        m_pPool.reset();
    }
    const int32_t failed = failures.Count();
    return m_nFrames > failed ? m_nFrames - failed : 0;
}
