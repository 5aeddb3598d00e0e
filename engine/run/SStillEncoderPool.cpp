/*
 * Encodes and writes stills on worker threads fed from a bounded queue. The caller fills a buffer
 * from TakeBuffer and gives it to Submit; a worker in Work exports it, reports a failure and puts
 * the buffer back for reuse. One mutex guards the queue, the spare buffers and the finishing flag.
 * Submit must not follow Finish, since no thread is left to empty the queue.
 */
#include "engine/run/SStillEncoderPool.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <new>

#include "engine/run/TempOutput.h"

SStillEncoderPool::SStillEncoderPool(SWriteFailures* failures, bool bMxf,
                                     EPngCompression compression, int jpegQuality, int threads)
    : m_pFailures(failures),
      m_bMxf(bMxf),
      m_eCompression(compression),
      m_nJpegQuality(jpegQuality) {
    if (threads <= 0) {
        threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    }
    // One waiting still per thread keeps every thread busy; each is a frame's worth of
    // memory, which the run's peak counts.
    m_nCapacity = static_cast<size_t>(threads);
    for (int i = 0; i < threads; ++i) {
        m_threads.emplace_back([this] { Work(); });
    }
}

SStillEncoderPool::~SStillEncoderPool() {
    Finish();
}

std::vector<uint8_t> SStillEncoderPool::TakeBuffer(size_t bytes) {
    std::vector<uint8_t> buffer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_spare.empty()) {
            buffer = std::move(m_spare.back());
            m_spare.pop_back();
        }
    }
    // Outside the lock, since growing a buffer may allocate and clear a whole frame. A reused
    // buffer keeps old pixels, so the caller must overwrite all of it.
    buffer.resize(bytes);
    return buffer;
}

void SStillEncoderPool::Submit(std::string name, std::vector<uint8_t> pixels, int32_t width,
                               int32_t height) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_jobs.size() < m_nCapacity; });
    m_jobs.push_back(SJob{std::move(name), std::move(pixels), width, height, m_llSubmitted++});
    // Submitters and workers wait on the same condition variable, so waking just one could wake
    // the wrong kind.
    m_changed.notify_all();
}

void SStillEncoderPool::Finish() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bFinishing = true;
        m_changed.notify_all();
    }
    for (auto& thread : m_threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    m_threads.clear();
}

void SStillEncoderPool::Work() {
    for (;;) {
        SJob job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return !m_jobs.empty() || m_bFinishing; });
            // Empty here means finishing as well; stills still queued are written before the
            // thread ends.
            if (m_jobs.empty()) {
                return;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_changed.notify_all();
        }
        std::string reason;
        try {
            if (!ExportFrameAtomically(m_bMxf, job.m_strName, job.m_pixels.data(), job.m_nWidth,
                                       job.m_nHeight, m_eCompression, m_nJpegQuality)) {
                reason = std::generic_category().message(errno);
            }
        } catch (const std::bad_alloc&) {
            reason = "out of memory";
        }
        if (!reason.empty()) {
            m_pFailures->Add(job.m_strName + ": " + reason, job.m_llOrder);
        }
        // A failed still returns its buffer too; beyond m_nCapacity spares, the buffer is freed
        // with the job.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_spare.size() < m_nCapacity) {
            m_spare.push_back(std::move(job.m_pixels));
        }
    }
}
