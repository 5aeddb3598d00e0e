// The frame source: a small filter graph on FFmpeg (libavformat, libavcodec,
// libswscale). A graph holds a source filter (one output pin per stream of the
// file, in file order), a sample grabber that accepts only video decodable to
// bottom-up BGR24 and hands every frame to a callback, and a null renderer.
//
// Threads. Every graph owns one streaming thread; it decodes and calls
// ISampleGrabberCB::FrameCB once per frame, in stream order (which, unless the callback
// takes frames as they are, converts the frame and calls BufferCB). Every method below
// may be called from any thread, including from inside BufferCB on the graph's
// own streaming thread. Run, Pause, Stop and SetPositions never wait for a
// BufferCB that is in progress on another thread.
//
// States and delivery:
//  - Stopped (initial): nothing is delivered. Pause from Stopped prerolls: the
//    frame at the current position is delivered through BufferCB, then delivery
//    holds. Run from Stopped delivers from the current position on.
//  - Running: frames are delivered as fast as they decode (there is no clock).
//    After the last frame the decoder is drained, then completion is signalled
//    (WaitForCompletion returns EC_COMPLETE); the graph stays Running.
//  - Pause from Running: delivery stops after the callback in progress; a later
//    Run goes on with the next frame; no frame is ever delivered twice. If no frame
//    was delivered since the last Run from Stopped or the last seek, Pause prerolls
//    that frame as from Stopped (so Run followed at once by Pause shows frame 0).
//  - Stop: delivery stops after the callback in progress; no new BufferCB begins
//    until the next Run or Pause, which start again from the last position set
//    with SetPositions (0 when never set).
//  - SetPositions while Paused delivers exactly the frame at the new position,
//    then holds; a later Run goes on with the frame after it. While Running,
//    delivery goes on from the new position. While Stopped it sets where the next
//    Run or Pause starts.
//  - A read or decode failure that the stream cannot get past ends the stream
//    like its end (completion is signalled with EC_ERRORABORT).
//
// Frames: bottom-up BGR24 rows padded to a multiple of 4 bytes, exactly
// bmiHeader.biSizeImage bytes of the connected type, whatever the width; a frame
// whose size or pixel format changes mid-stream is converted to that format. The
// sample time is in seconds from the start of the stream (also after a seek).
//
// Release: dropping the last reference to a graph never blocks on a callback in
// progress. The graph stops at once (no new BufferCB begins) and its streaming
// thread is joined by a background reaper once it has left the callback; it may
// happen on the graph's own streaming thread. WaitForReleasedGraphs blocks until
// every released graph's thread has ended. A completion watcher keeps the graph
// alive by holding its own reference to IMediaEvent.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "engine/source/GraphTypes.h"

// Base of every object of the frame source; interfaces are found with QueryInterface.
class IGraphUnknown {
public:
    virtual ~IGraphUnknown() = default;
};

template <class I, class T>
HRESULT QueryInterface(const std::shared_ptr<T>& object, std::shared_ptr<I>* result) {
    if (result == nullptr) {
        return E_POINTER;
    }
    *result = std::dynamic_pointer_cast<I>(object);
    return *result ? S_OK : E_NOINTERFACE;
}

class IPin : public virtual IGraphUnknown {
public:
    virtual EPinDirection QueryDirection() const = 0;
};

class IBaseFilter : public virtual IGraphUnknown {
public:
    // The pins in enumeration order.
    virtual std::vector<std::shared_ptr<IPin>> EnumPins() = 0;
};

class SDeliveredFrame;

// Implemented by whoever takes the frames. The object must outlive every graph it is
// given to (or at least every callback: see Release above).
class ISampleGrabberCB {
public:
    virtual ~ISampleGrabberCB() = default;
    virtual HRESULT SampleCB(double sampleTime, void* sample) = 0;
    // buffer is valid only during the call.
    virtual HRESULT BufferCB(double sampleTime, uint8_t* buffer, int32_t length) = 0;
    // The frame as the graph has it, valid only during the call: its bytes are converted
    // when first asked for. By default they are asked for at once and handed to BufferCB
    // (a picture that cannot be converted is not delivered).
    virtual HRESULT FrameCB(double sampleTime, SDeliveredFrame& frame);
};

class ISampleGrabber : public virtual IGraphUnknown {
public:
    // Only connections of this type are accepted (video, RGB24, VideoInfo).
    virtual HRESULT SetMediaType(const SMediaType& type) = 0;
    // whichMethod 1 selects BufferCB (0, SampleCB, is not offered: E_INVALIDARG).
    virtual HRESULT SetCallback(ISampleGrabberCB* callback, int32_t whichMethod) = 0;
    virtual HRESULT SetBufferSamples(bool buffer) = 0;
    // VFW_E_NOT_CONNECTED before the input pin is connected.
    virtual HRESULT GetConnectedMediaType(SMediaType* type) = 0;
};

class IGraphBuilder : public virtual IGraphUnknown {
public:
    virtual HRESULT AddFilter(const std::shared_ptr<IBaseFilter>& filter,
                              const std::string& name) = 0;
    // Opens the file (a path of any length, UTF-8 or the locale's bytes, passed to
    // FFmpeg unchanged). VFW_E_CANNOT_LOAD_SOURCE_FILTER when it cannot be opened or
    // holds no stream.
    virtual HRESULT AddSourceFilter(const std::string& path, const std::string& name,
                                    std::shared_ptr<IBaseFilter>* source) = 0;
    // Succeeds only when a decoder and converter bridge the pins: a source's video
    // pin to the grabber's input (the decoder is opened here, FFmpeg's own threads),
    // or the grabber's output to the renderer's input. A video of which the file's
    // probing decoded no picture (its pixel format is still unknown) does not connect.
    virtual HRESULT Connect(const std::shared_ptr<IPin>& output,
                            const std::shared_ptr<IPin>& input) = 0;
};

class IMediaFilter : public virtual IGraphUnknown {
public:
    // Only "no clock" exists: samples flow without waiting for their times.
    virtual HRESULT SetSyncSource(std::nullptr_t clock) = 0;
};

class IMediaControl : public virtual IGraphUnknown {
public:
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Stop() = 0;
};

class IMediaEvent : public virtual IGraphUnknown {
public:
    // Returns S_OK when the stream completes (eventCode EC_COMPLETE or EC_ERRORABORT)
    // or when the graph is paused or stopped during the wait (EC_USERABORT); at once
    // when the graph is not running, or has already completed, when the wait begins
    // (a paused graph whose preroll or seek met the end of the stream has completed).
    // E_ABORT-like failure (E_FAIL) when timeoutMs passes first; INFINITE_WAIT waits
    // without limit.
    virtual HRESULT WaitForCompletion(uint32_t timeoutMs, int32_t* eventCode) = 0;
};

class IMediaSeeking : public virtual IGraphUnknown {
public:
    // In the current time format: 100 ns units for MediaTime, frames for Frame.
    virtual HRESULT GetDuration(int64_t* duration) = 0;
    // S_OK for Frame when the stream has a frame index (see SFrameIndex), or else
    // when the container states its frame count and the rate is constant; S_FALSE
    // otherwise. S_OK for MediaTime always.
    virtual HRESULT IsFormatSupported(ETimeFormat format) = 0;
    virtual HRESULT SetTimeFormat(ETimeFormat format) = 0;
    virtual HRESULT GetTimeFormat(ETimeFormat* format) = 0;
    // Absolute positioning of the current position (in the current time format);
    // the stop position is not supported and must come with AM_SEEKING_NoPositioning.
    // In MediaTime the frame delivered is the one nearest to the position. With a
    // frame index (Frame supported) a position past the last frame returns S_FALSE,
    // delivers nothing and completes the stream at once (WaitForCompletion reports it
    // in any state but Stopped).
    virtual HRESULT SetPositions(int64_t* current, uint32_t currentFlags, int64_t* stop,
                                 uint32_t stopFlags) = 0;
};

// The graph manager; the object also offers IMediaFilter, IMediaControl, IMediaEvent
// and IMediaSeeking through QueryInterface.
HRESULT CreateFilterGraph(std::shared_ptr<IGraphBuilder>* graph);
// The sample grabber filter; also offers ISampleGrabber.
HRESULT CreateSampleGrabber(std::shared_ptr<IBaseFilter>* filter);
HRESULT CreateNullRenderer(std::shared_ptr<IBaseFilter>* filter);

// Blocks until the streaming threads of every released graph have ended.
void WaitForReleasedGraphs();
