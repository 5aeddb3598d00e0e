// Reads the frame index of one stream on a thread of its own, from a second opening of the
// file (so that the source's decoder keeps its own), and publishes it to a feed as it grows:
// the frames settled so far at growing intervals, then the whole index, kept for the next
// opening as a scan before the source opens keeps it. How far it has read (bytes) goes to
// the feed as a percentage.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/index/SIndexFeed.h"
#include "engine/media/SMediaFile.h"

class SIndexScan {
public:
    // Starts reading stream `stream` of the file at path; keep: the index read is kept for
    // the next opening (SKeptIndex).
    SIndexScan(const std::string& path, int stream, std::shared_ptr<SIndexFeed> feed, bool keep);
    // As Stop.
    ~SIndexScan();
    SIndexScan(const SIndexScan&) = delete;
    SIndexScan& operator=(const SIndexScan&) = delete;

    // Ends the scan at once: a read in progress is interrupted (FFmpeg's interrupt
    // callback), the feed is closed, and the thread is joined in the background. Any thread.
    void Stop();

    // Called on every scan's thread before each packet is listed, with the packets listed
    // so far (null: none). Tests hold a scan part way with it.
    static void SetReadHook(std::function<void(size_t packets)> hook);

private:
    // What the thread shares with its owner: the thread may outlive the owner.
    struct SShared {
        std::shared_ptr<SIndexFeed> pFeed;
        // Its own object: the file the scan opens holds it (as its cancel flag), and the
        // shared state holds the file.
        const std::shared_ptr<std::atomic<bool>> pStop = std::make_shared<std::atomic<bool>>(false);
        std::mutex mutex;  // guards pFile
        std::shared_ptr<SMediaFile> pFile;
    };
    static void Main(const std::shared_ptr<SShared>& shared, const std::string& path, int stream,
                     bool keep);

    std::shared_ptr<SShared> m_pShared;
    std::mutex m_mutex;  // guards m_thread
    std::thread m_thread;
};
