// The graph manager: holds the filters, connects a source's video pin to the
// grabber (opening the decoder and the conversion), and offers control, events
// and seeking over the streaming engine it creates then.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/source/FilterGraph.h"
#include "engine/source/SFrameIndex.h"
#include "engine/source/SMediaFile.h"

class SStreamEngine;

class SFilterGraph : public IGraphBuilder,
                     public IMediaFilter,
                     public IMediaControl,
                     public IMediaEvent,
                     public IMediaSeeking {
public:
    SFilterGraph() = default;
    // Stops the graph at once; its streaming thread is joined in the background.
    ~SFilterGraph() override;

    HRESULT AddFilter(const std::shared_ptr<IBaseFilter>& filter, const std::string& name) override;
    HRESULT AddSourceFilter(const std::string& path, const std::string& name,
                            std::shared_ptr<IBaseFilter>* source) override;
    HRESULT Connect(const std::shared_ptr<IPin>& output,
                    const std::shared_ptr<IPin>& input) override;

    HRESULT SetSyncSource(std::nullptr_t clock) override;

    HRESULT Run() override;
    HRESULT Pause() override;
    HRESULT Stop() override;

    HRESULT WaitForCompletion(uint32_t timeoutMs, int32_t* eventCode) override;

    HRESULT GetDuration(int64_t* duration) override;
    HRESULT IsFormatSupported(ETimeFormat format) override;
    HRESULT SetTimeFormat(ETimeFormat format) override;
    HRESULT GetTimeFormat(ETimeFormat* format) override;
    HRESULT SetPositions(int64_t* current, uint32_t currentFlags, int64_t* stop,
                         uint32_t stopFlags) override;

    // Why the last AddSourceFilter or Connect failed, naming the file.
    std::string LastError() const;

private:
    std::shared_ptr<SStreamEngine> Engine() const;
    bool FrameUnitsLocked() const;

    // Guarded by m_mutex, which is released before any call into the streaming engine.
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::shared_ptr<IBaseFilter>, std::string>> m_filters;
    std::shared_ptr<SStreamEngine> m_pEngine;
    SStreamInfo m_stream;  // the connected stream
    // The connected stream's frame index; null when it could not be indexed (then
    // positions are media time, as the container's timing gives them).
    std::shared_ptr<const SFrameIndex> m_pIndex;
    int64_t m_llFrameTime = 0;  // 100 ns; 0 when the rate is unknown
    ETimeFormat m_eTimeFormat = ETimeFormat::MediaTime;
    std::string m_strLastError;
};
