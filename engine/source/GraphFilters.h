// The filters of the frame source and their pins: the source (one output pin per
// stream of the file), the sample grabber and the null renderer. The graph
// manager tells the pins apart by their classes when it connects them.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/source/FilterGraph.h"
#include "engine/source/SMediaFile.h"

class SSourcePin : public IPin {
public:
    SSourcePin(std::shared_ptr<SMediaFile> file, int stream)
        : m_pFile(std::move(file)), m_nStream(stream) {}
    EPinDirection QueryDirection() const override { return EPinDirection::Output; }
    const std::shared_ptr<SMediaFile>& File() const { return m_pFile; }
    int Stream() const { return m_nStream; }

private:
    std::shared_ptr<SMediaFile> m_pFile;
    int m_nStream;
};

class SSourceFilter : public IBaseFilter {
public:
    explicit SSourceFilter(std::shared_ptr<SMediaFile> file);
    std::vector<std::shared_ptr<IPin>> EnumPins() override { return m_pins; }

private:
    std::vector<std::shared_ptr<IPin>> m_pins;
};

// What the grabber shares with the streaming thread that feeds it.
class SGrabberState {
public:
    void SetRequestedType(const SMediaType& type);
    bool Accepts(const SMediaType& type) const;
    // Records the connection; false when the input is already connected.
    bool Connect(const SMediaType& type);
    bool ConnectedType(SMediaType* type) const;
    void SetCallback(ISampleGrabberCB* callback) { m_pCallback.store(callback); }
    ISampleGrabberCB* Callback() const { return m_pCallback.load(); }

private:
    mutable std::mutex m_mutex;
    SMediaType m_requested;
    SMediaType m_connected;
    bool m_bConnected = false;
    std::atomic<ISampleGrabberCB*> m_pCallback{nullptr};
};

class SGrabberPin : public IPin {
public:
    SGrabberPin(std::shared_ptr<SGrabberState> state, EPinDirection direction)
        : m_pState(std::move(state)), m_eDirection(direction) {}
    EPinDirection QueryDirection() const override { return m_eDirection; }
    const std::shared_ptr<SGrabberState>& State() const { return m_pState; }

private:
    std::shared_ptr<SGrabberState> m_pState;
    EPinDirection m_eDirection;
};

class SSampleGrabber : public IBaseFilter, public ISampleGrabber {
public:
    SSampleGrabber();
    std::vector<std::shared_ptr<IPin>> EnumPins() override { return m_pins; }
    HRESULT SetMediaType(const SMediaType& type) override;
    HRESULT SetCallback(ISampleGrabberCB* callback, int32_t whichMethod) override;
    HRESULT SetBufferSamples(bool buffer) override;
    HRESULT GetConnectedMediaType(SMediaType* type) override;

private:
    std::shared_ptr<SGrabberState> m_pState;
    std::vector<std::shared_ptr<IPin>> m_pins;
};

class SRendererPin : public IPin {
public:
    EPinDirection QueryDirection() const override { return EPinDirection::Input; }
};

class SNullRenderer : public IBaseFilter {
public:
    SNullRenderer() : m_pins{std::make_shared<SRendererPin>()} {}
    std::vector<std::shared_ptr<IPin>> EnumPins() override { return m_pins; }

private:
    std::vector<std::shared_ptr<IPin>> m_pins;
};
