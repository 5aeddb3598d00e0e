// Test helpers for the frame source: a source opened as the document opens it, and a
// frame callback that records every frame it gets (its index read from the pixels) and
// can hold the streaming thread inside the callback.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/TestClips.h"
#include "engine/source/SDeliveredFrame.h"
#include "engine/source/SFrameSource.h"

inline constexpr auto kSourceTimeout = std::chrono::seconds(60);

// Opening options that neither read nor keep an index of an earlier scan: the index comes
// from the container's table or a scan of this opening, whatever ran before.
inline SOpenOptions Unkept(EIndexing indexing = EIndexing::Wait) {
    SOpenOptions options;
    options.m_eIndexing = indexing;
    options.m_bKeepIndex = false;
    return options;
}

struct SDelivery {
    double dTime;     // the time shown beside the frame (seconds)
    int nPixelIndex;  // read from the picture; -1 when it is not one of ours
    int nTimeIndex;   // the index the source gave the frame
    SPictureFormat format;
};

class SFrameRecorder {
public:
    void SetFormat(const SPictureFormat& format, int64_t frameTime) {
        std::lock_guard lock(m_mutex);
        m_format = format;
        m_llFrameTime = frameTime;
    }
    // Called on the streaming thread after a frame has been recorded.
    void SetHook(std::function<void(const SDelivery&)> hook) {
        std::lock_guard lock(m_mutex);
        m_hook = std::move(hook);
    }
    // The next callback (and every one after it) waits until Release.
    void Hold() {
        std::lock_guard lock(m_mutex);
        m_bHold = true;
    }
    void Release() {
        std::lock_guard lock(m_mutex);
        m_bHold = false;
        m_changed.notify_all();
    }
    bool WaitUntilHeld() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kSourceTimeout, [&] { return m_bHeld; });
    }

    // The source's callback: records the frame's picture (a picture that cannot be
    // converted is not recorded).
    SFrameCallback Callback() {
        return [this](const SFrameStamp& stamp, SDeliveredFrame& frame) {
            if (const SPicture picture = frame.Converted(); !picture.Empty()) {
                Record(stamp, picture);
            }
        };
    }
    void Record(const SFrameStamp& stamp, const SPicture& picture) {
        // A damaged file may give numbers no int holds: those stay -1.
        const bool bFits = stamp.m_llIndex >= 0 && stamp.m_llIndex < 2147483647;
        SDelivery delivery{stamp.m_dSeconds, -1, bFits ? static_cast<int>(stamp.m_llIndex) : -1,
                           picture.m_format};
        std::function<void(const SDelivery&)> hook;
        {
            std::unique_lock lock(m_mutex);
            if (picture.m_format == m_format) {
                delivery.nPixelIndex = DecodeFrameIndex(picture);
            }
            m_deliveries.push_back(delivery);
            m_bHeld = m_bHold;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return !m_bHold; });
            m_bHeld = false;
            hook = m_hook;
        }
        if (hook) {
            hook(delivery);
        }
    }

    bool WaitForCount(size_t count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kSourceTimeout,
                                  [&] { return m_deliveries.size() >= count; });
    }
    std::vector<SDelivery> Deliveries() {
        std::lock_guard lock(m_mutex);
        return m_deliveries;
    }
    std::vector<int> PixelIndexes() {
        std::vector<int> indexes;
        for (const SDelivery& delivery : Deliveries()) {
            indexes.push_back(delivery.nPixelIndex);
        }
        return indexes;
    }
    size_t Count() {
        std::lock_guard lock(m_mutex);
        return m_deliveries.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    SPictureFormat m_format;
    int64_t m_llFrameTime = 0;
    std::vector<SDelivery> m_deliveries;
    std::function<void(const SDelivery&)> m_hook;
    bool m_bHold = false;
    bool m_bHeld = false;
};

// Starts a watch on source; the future gets how it ended.
inline std::shared_future<ESourceEnd> WatchEnd(const std::shared_ptr<SFrameSource>& source) {
    auto promise = std::make_shared<std::promise<ESourceEnd>>();
    std::shared_future<ESourceEnd> future = promise->get_future().share();
    source->Watch([promise](ESourceEnd end) { promise->set_value(end); });
    return future;
}

// A source opened as the analysis document opens it, with positions in frames or in
// media time (100 ns), as the test asks.
struct STestSource {
    std::shared_ptr<SFrameSource> pSource;
    SPictureFormat format;
    int64_t frameTime = 0;
    bool bFramePositions = false;
    std::string strError;
    SOpenOptions options;  // how Build opens the file

    // The result of the open.
    ESourceResult Build(const std::string& path, SFrameRecorder* recorder) {
        SSourceResult result;
        pSource = SFrameSource::Open(path, &result, options);
        strError = result.m_strMessage;
        if (!pSource) {
            return result.m_eResult;
        }
        format = pSource->Format();
        frameTime = pSource->FrameTime();
        if (recorder != nullptr) {
            recorder->SetFormat(format, frameTime);
            pSource->SetFrameCallback(recorder->Callback());
        }
        return ESourceResult::Ok;
    }

    // Goes to position in the units chosen with bFramePositions.
    ESourceResult Seek(int64_t position) {
        return (bFramePositions ? pSource->SeekFrame(position) : pSource->SeekTime(position))
            .m_eResult;
    }

    // Waits for the end of the stream; nullopt on time-out.
    std::optional<ESourceEnd> WaitForEnd() {
        std::shared_future<ESourceEnd> end = WatchEnd(pSource);
        if (end.wait_for(kSourceTimeout) != std::future_status::ready) {
            return std::nullopt;
        }
        return end.get();
    }

    void Release() { pSource.reset(); }
};

inline std::vector<int> Range(int first, int last) {
    std::vector<int> values;
    for (int i = first; i <= last; ++i) {
        values.push_back(i);
    }
    return values;
}
