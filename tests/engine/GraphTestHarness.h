// Test helpers for the frame source: a graph built as the document builds it, and
// a grabber callback that records every frame it gets (its index read from the
// pixels) and can hold the streaming thread inside the callback.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/common/TestClips.h"
#include "engine/source/FilterGraph.h"

// Long enough for a slow machine, yet a stream that hangs fails its test instead of blocking the
// run.
inline constexpr auto kGraphTimeout = std::chrono::seconds(60);

// One callback as it was seen. The number in the pixels and the one worked out from the time are
// kept apart, so a test can find a right picture with a wrong time stamp.
struct SDelivery {
    double dTime;
    int nPixelIndex;  // read from the picture; -1 when it is not one of ours
    int nTimeIndex;   // from the sample time: t * 1e7 / AvgTimePerFrame + 0.5
    int32_t nLength;
};

// The streaming thread enters through BufferCB while the test's thread uses the other methods;
// m_mutex guards all the fields, and m_changed wakes whoever waits on them. Deliveries are only
// ever added, so counts run on across seeks and restarts.
class SFrameRecorder : public ISampleGrabberCB {
public:
    // Needed before the first frame: BufferCB takes the picture's size and the frame duration from
    // here.
    void SetFormat(const SVideoInfoHeader& info) {
        std::lock_guard lock(m_mutex);
        m_info = info;
    }
    // Called on the streaming thread after a frame has been recorded.
    void SetHook(std::function<void(const SDelivery&)> hook) {
        std::lock_guard lock(m_mutex);
        m_hook = std::move(hook);
    }
    // The next callback (and every one after it) waits until Release.
    void Hold() {
        // A callback already past its wait is not stopped, so a test calls WaitUntilHeld next to
        // know that the thread stands still.
        std::lock_guard lock(m_mutex);
        m_bHold = true;
    }
    void Release() {
        std::lock_guard lock(m_mutex);
        // If Hold is called again before the streaming thread wakes, that thread stays on the same
        // frame.
        m_bHold = false;
        m_changed.notify_all();
    }
    bool WaitUntilHeld() {
        std::unique_lock lock(m_mutex);
        // False when no frame came to be held in time, for instance because the stream had already
        // ended.
        return m_changed.wait_for(lock, kGraphTimeout, [&] { return m_bHeld; });
    }

    // Not used here: Build asks for the buffer callback.
    HRESULT SampleCB(double, void*) override { return E_INVALIDARG; }
    HRESULT BufferCB(double sampleTime, uint8_t* buffer, int32_t length) override {
        SDelivery delivery{sampleTime, -1, -1, length};
        std::function<void(const SDelivery&)> hook;
        {
            std::unique_lock lock(m_mutex);
            const SBitmapInfoHeader& header = m_info.bmiHeader;
            // Rows are padded to a multiple of 4 bytes: a width of 321 gives 963, rounded up to
            // 964.
            const int stride = (header.biWidth * 3 + 3) & ~3;
            // A buffer of another size is not read; it is still recorded, with -1 as its pixel
            // index.
            if (length == static_cast<int32_t>(header.biSizeImage)) {
                delivery.nPixelIndex =
                    DecodeFrameIndex(buffer, header.biWidth, header.biHeight, stride, true, true);
            }
            if (m_info.AvgTimePerFrame > 0) {
                // Adding 0.5 before the cut rounds to the nearest frame: at 400000 units of 100 ns
                // a frame, 0.12 s gives 3.5 and so index 3, even if the time is a little off.
                delivery.nTimeIndex = static_cast<int>(
                    sampleTime * 10000000.0 / static_cast<double>(m_info.AvgTimePerFrame) + 0.5);
            }
            // Recorded before the wait, so a held frame already counts in WaitForCount and
            // Deliveries.
            m_deliveries.push_back(delivery);
            m_bHeld = m_bHold;
            m_changed.notify_all();
            // Passes straight through unless Hold was called. The wait gives up the mutex, so the
            // test can read the records and call Release meanwhile.
            m_changed.wait(lock, [&] { return !m_bHold; });
            m_bHeld = false;
            // Copied after the wait, so a hook set during a hold applies to the held frame. It
            // runs outside the lock, as m_mutex is not recursive and a hook may call this
            // recorder.
            hook = m_hook;
        }
        if (hook) {
            hook(delivery);
        }
        return S_OK;
    }

    // Counts from the recorder's creation, not from this call; false on time-out.
    bool WaitForCount(size_t count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kGraphTimeout,
                                  [&] { return m_deliveries.size() >= count; });
    }
    std::vector<SDelivery> Deliveries() {
        std::lock_guard lock(m_mutex);
        // A copy, so the caller can go through it while more frames arrive.
        return m_deliveries;
    }
    std::vector<int> PixelIndexes() {
        std::vector<int> indexes;
        // Takes no lock itself, since Deliveries does and a second lock on the same thread would
        // hang.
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
    SVideoInfoHeader m_info{};
    std::vector<SDelivery> m_deliveries;
    std::function<void(const SDelivery&)> m_hook;
    // What the test asks for; m_bHeld is what the streaming thread has reached.
    bool m_bHold = false;
    bool m_bHeld = false;
};

// A graph made as the analysis document makes it: grabber restricted to RGB24
// video, source, first output pin that connects, null renderer, no clock.
struct STestGraph {
    std::shared_ptr<IGraphBuilder> pGraph;
    std::shared_ptr<IBaseFilter> pGrabberFilter;
    std::shared_ptr<ISampleGrabber> pGrabber;
    std::shared_ptr<IBaseFilter> pSource;
    std::shared_ptr<IBaseFilter> pRenderer;
    std::shared_ptr<IMediaControl> pControl;
    std::shared_ptr<IMediaEvent> pEvent;
    std::shared_ptr<IMediaSeeking> pSeeking;
    // The connected format, valid once Build has succeeded; Release leaves it as it is.
    SVideoInfoHeader info{};

    // The result of the first step that fails: AddSourceFilter or the connection.
    HRESULT Build(const std::string& path, SFrameRecorder* recorder) {
        if (Failed(CreateFilterGraph(&pGraph)) || Failed(CreateSampleGrabber(&pGrabberFilter)) ||
            Failed(QueryInterface(pGrabberFilter, &pGrabber))) {
            return E_FAIL;
        }
        pGraph->AddFilter(pGrabberFilter, "SampleGrabber");
        SMediaType type;
        type.majortype = EMajorType::Video;
        type.subtype = ESubType::RGB24;
        type.formattype = EFormatType::VideoInfo;
        // Set before any pin is connected, because it limits which types the grabber accepts.
        pGrabber->SetMediaType(type);
        HRESULT hr = pGraph->AddSourceFilter(path, "Source", &pSource);
        if (Failed(hr)) {
            return hr;
        }
        hr = ConnectFilters(pSource, pGrabberFilter);
        if (Failed(hr)) {
            return hr;
        }
        CreateNullRenderer(&pRenderer);
        pGraph->AddFilter(pRenderer, "NullRenderer");
        ConnectFilters(pGrabberFilter, pRenderer);
        SMediaType connected;
        hr = pGrabber->GetConnectedMediaType(&connected);
        if (Failed(hr)) {
            return hr;
        }
        info = connected.videoInfo;
        if (recorder != nullptr) {
            // The format goes in before the callback is set, so no frame can reach a recorder that
            // does not know its size.
            recorder->SetFormat(info);
            // 1 selects BufferCB, as in DirectShow. The recorder is passed as a plain pointer and
            // must outlive the streaming.
            pGrabber->SetCallback(recorder, 1);
        }
        QueryInterface(pGraph, &pControl);
        QueryInterface(pGraph, &pEvent);
        QueryInterface(pGraph, &pSeeking);
        std::shared_ptr<IMediaFilter> filter;
        QueryInterface(pGraph, &filter);
        // Without a clock, samples are not held back until their time, so a test runs as fast as
        // the frames decode.
        filter->SetSyncSource(nullptr);
        return S_OK;
    }

    // Takes the first input pin downstream and tries the output pins upstream in order until one
    // connects, so a source's sound pin is passed over when it cannot give RGB24. When all of them
    // fail, the last one's error is returned.
    HRESULT ConnectFilters(const std::shared_ptr<IBaseFilter>& upstream,
                           const std::shared_ptr<IBaseFilter>& downstream) {
        std::shared_ptr<IPin> input;
        for (const auto& pin : downstream->EnumPins()) {
            if (pin->QueryDirection() == EPinDirection::Input) {
                input = pin;
                break;
            }
        }
        if (!input) {
            return E_FAIL;
        }
        HRESULT hr = S_OK;
        for (const auto& pin : upstream->EnumPins()) {
            if (pin->QueryDirection() == EPinDirection::Output) {
                hr = pGraph->Connect(pin, input);
                if (Succeeded(hr)) {
                    break;
                }
            }
        }
        return hr;
    }

    // Waits for the end of the stream; the event code, or 0 on time-out.
    int32_t WaitForEnd() {
        int32_t code = 0;
        // pEvent is set near the end of Build, so this needs a Build that succeeded.
        HRESULT hr = pEvent->WaitForCompletion(
            static_cast<uint32_t>(std::chrono::milliseconds(kGraphTimeout).count()), &code);
        return Succeeded(hr) ? code : 0;
    }

    // Drops every interface held here; the graph can be used again only after another Build.
    void Release() {
        pGraph.reset();
        pGrabberFilter.reset();
        pGrabber.reset();
        pSource.reset();
        pRenderer.reset();
        pControl.reset();
        pEvent.reset();
        pSeeking.reset();
    }
};

// Both ends are included: Range(3, 6) gives 3, 4, 5, 6, and a first above last gives an empty
// list.
inline std::vector<int> Range(int first, int last) {
    std::vector<int> values;
    for (int i = first; i <= last; ++i) {
        values.push_back(i);
    }
    return values;
}
