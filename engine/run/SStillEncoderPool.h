// Writes the stills of a sequence run on a few threads at once. Each still is exported
// from a copy of its frame, so the frame buffer is free when Submit returns; the queue is
// bounded, so memory stays flat however long the clip. Every file gets exactly the name
// and content that writing it on the streaming thread would give.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/run/SWriteFailures.h"
#include "output/PngCompression.h"
#include "output/StillFormat.h"

class SStillEncoderPool {
public:
    // compression: how hard PNG stills are compressed; jpegQuality: JPEG stills' quality.
    // threads: 0 for one per core.
    SStillEncoderPool(SWriteFailures* failures, bool bMxf,
                      EPngCompression compression = EPngCompression::Default,
                      int jpegQuality = kDefaultJpegQuality, int threads = 0);
    ~SStillEncoderPool();
    SStillEncoderPool(const SStillEncoderPool&) = delete;
    SStillEncoderPool& operator=(const SStillEncoderPool&) = delete;

    // A buffer of at least bytes for the next frame (reused from earlier stills).
    std::vector<uint8_t> TakeBuffer(size_t bytes);
    // Queues the still; waits while the queue is full. pixels: rows of width * 3 bytes,
    // bottom row first, blue-green-red.
    void Submit(std::string name, std::vector<uint8_t> pixels, int32_t width, int32_t height);
    // Waits until every queued still is written, then ends the threads.
    void Finish();

private:
    struct SJob {
        std::string m_strName;
        std::vector<uint8_t> m_pixels;
        int32_t m_nWidth;
        int32_t m_nHeight;
        int64_t m_llOrder;  // submitted before it
    };
    void Work();

    SWriteFailures* m_pFailures;
    bool m_bMxf;
    EPngCompression m_eCompression;
    int m_nJpegQuality;
    size_t m_nCapacity;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<SJob> m_jobs;
    int64_t m_llSubmitted = 0;
    std::vector<std::vector<uint8_t>> m_spare;
    bool m_bFinishing = false;
    std::vector<std::thread> m_threads;
};
