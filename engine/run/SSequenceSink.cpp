#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/run/SRunSink.h"
#include "engine/run/TempOutput.h"
#include "base/SWorkerPool.h"

namespace {

// Stills waiting for a thread: each is a frame's worth of memory, which the run's peak
// counts, as is each still being written; two keep the threads busy, since a frame is
// converted far faster than a still is written.
constexpr size_t kWaitingStills = 2;
// Beyond this many, threads would only add stills being written to the peak.
constexpr unsigned kMostStillThreads = 8;

}  // namespace

void SRunSink::TakeFrame(int64_t number, SDeliveredFrame& frame) {
    if (const SPicture picture = frame.Converted(); !picture.Empty()) {
        Frame(number, picture);
    }
}

SSequenceSink::SSequenceSink(SRunRecordPtr record, SWriteFailures* failures)
    : m_pRecord(std::move(record)), m_pFailures(failures) {}

SSequenceSink::~SSequenceSink() {
    m_pPool.reset();  // its last stills still use the members below it
}

std::vector<uint8_t> SSequenceSink::TakeBuffer(size_t bytes) {
    std::vector<uint8_t> buffer;
    {
        std::lock_guard<std::mutex> lock(m_spareLock);
        if (!m_spare.empty()) {
            buffer = std::move(m_spare.back());
            m_spare.pop_back();
        }
    }
    buffer.resize(bytes);
    return buffer;
}

template <typename Fill>
bool SSequenceSink::Queue(int64_t number, Fill fill) {
    const SPictureFormat& format = m_pRecord->m_format;
    const size_t row = format.RowBytes();
    if (!m_pPool) {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        try {
            m_pPool =
                std::make_unique<SWorkerPool>("the threads that write the stills",
                                              std::min(cores, kMostStillThreads), kWaitingStills);
        } catch (const SWorkerStartError& error) {
            throw SOutputCreateError{"Cannot convert " + m_pRecord->m_strPathName + ": " +
                                     error.what()};
        }
    }
    std::vector<uint8_t> pixels = TakeBuffer(row * static_cast<size_t>(format.m_nHeight));
    if (!fill(pixels.data(), row)) {
        return false;
    }
    m_pPool->Submit(
        [this,
         name = StillName(m_pRecord->m_strOutputBase, number, m_pRecord->m_stillFormat.m_eFormat),
         pixels = std::move(pixels),
         order = m_llQueued++]() mutable { Write(name, pixels, order); });
    ++m_nFrames;
    return true;
}

void SSequenceSink::Write(const std::string& name, std::vector<uint8_t>& pixels, int64_t order) {
    std::string reason;
    try {
        const SPictureFormat& format = m_pRecord->m_format;
        const SPicture still = PackedPicture(format.m_nWidth, format.m_nHeight, pixels.data());
        if (!ExportFrameAtomically(m_pRecord->m_bMxf, name, still, m_pRecord->m_eStillCompression,
                                   m_pRecord->m_stillFormat.m_nJpegQuality)) {
            reason = std::generic_category().message(errno);
        }
    } catch (const std::bad_alloc&) {
        reason = "out of memory";
    }
    if (!reason.empty()) {
        m_pFailures->Add(name + ": " + reason, order);
    }
    // Every buffer of the run is either waiting, being written, being filled or here.
    std::lock_guard<std::mutex> lock(m_spareLock);
    m_spare.push_back(std::move(pixels));
}

void SSequenceSink::Frame(int64_t number, const SPicture& frame) {
    Queue(number, [&](uint8_t* target, size_t stride) {
        CopyPictureRows(frame, target, stride);
        return true;
    });
}

void SSequenceSink::TakeFrame(int64_t number, SDeliveredFrame& frame) {
    Queue(number, [&](uint8_t* target, size_t stride) { return frame.CopyTo(target, stride); });
}

int32_t SSequenceSink::Finish(SWriteFailures& failures, bool) {
    if (m_pPool) {
        m_pPool->Finish();  // every still is written (or has failed) from here on
        m_pPool.reset();
    }
    {
        std::lock_guard<std::mutex> lock(m_spareLock);
        m_spare.clear();
    }
    const int32_t failed = failures.Count();
    return m_nFrames > failed ? m_nFrames - failed : 0;
}
