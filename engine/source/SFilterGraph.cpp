/*
 * Assembles a graph for one video and turns its control calls into calls on a streaming engine.
 * Connecting a source pin to a grabber checks the stream, claims the file, opens the decoder,
 * tries to index the frames and creates the engine; until then the run controls succeed without
 * doing anything. Positions and durations are in 100 ns units or frame numbers, as the time format
 * says, and an index, when there is one, decides how both are worked out. One mutex guards the
 * graph's state, but playback, waiting and seeking call the engine after releasing it.
 */
#include "engine/source/SFilterGraph.h"

#include "engine/source/SFrameConverter.h"
#include "engine/source/SFrameDecoder.h"
#include "engine/source/GraphFilters.h"
#include "engine/source/SGraphReaper.h"
#include "engine/source/SStreamEngine.h"

namespace {

constexpr AVRational kHundredNs{1, 10000000};
// Largest frame taken (8192 x 8192 pixels, 192 MiB as BGR24): a header claiming more
// is refused before anything is allocated for it.
constexpr int64_t kMaxPixels = int64_t{8192} * 8192;

// Must hold before the rate is inverted or divided by: a zero numerator would otherwise become a
// zero denominator.
bool KnownRate(const SStreamInfo& stream) {
    return stream.frameRate.num > 0 && stream.frameRate.den > 0;
}

// Describes the frames the grabber will receive. At 25 frames a second AvgTimePerFrame is
// 10,000,000 / 25 = 400,000; at 30000/1001 it is rounded to 333,667. An unknown rate leaves it 0,
// which later code has to test before dividing by it.
SMediaType ConnectedType(int width, int height, const SStreamInfo& stream) {
    SMediaType type;
    type.majortype = EMajorType::Video;
    type.subtype = ESubType::RGB24;
    type.formattype = EFormatType::VideoInfo;
    SVideoInfoHeader& info = type.videoInfo;
    info.rcSource = SRect{0, 0, width, height};
    info.rcTarget = info.rcSource;
    info.AvgTimePerFrame =
        KnownRate(stream) ? av_rescale_q(1, av_inv_q(stream.frameRate), kHundredNs) : 0;
    SBitmapInfoHeader& header = info.bmiHeader;
    header.biSize = sizeof(SBitmapInfoHeader);
    header.biWidth = width;
    header.biHeight = height;  // bottom-up
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    header.biSizeImage = static_cast<uint32_t>(SFrameConverter::StrideFor(width)) * height;
    // Worked out in double and capped, because converting a value beyond 32 bits to uint32_t is
    // undefined. A frame of 201,326,592 bytes has 1,610,612,736 bits, so three a second already
    // pass the limit.
    if (KnownRate(stream)) {
        info.dwBitRate = static_cast<uint32_t>(
            std::min(8.0 * header.biSizeImage * av_q2d(stream.frameRate), 4294967295.0));
    }
    return type;
}

}  // namespace

// What Shutdown returns is handed to the shared reaper instead of being dealt with here. A graph
// that was never connected has nothing to hand over.
SFilterGraph::~SFilterGraph() {
    if (m_pEngine) {
        SGraphReaper::Instance().Add(m_pEngine->Shutdown());
    }
}

// Neither the filter nor its name is compared with earlier entries, so adding one twice keeps
// both.
HRESULT SFilterGraph::AddFilter(const std::shared_ptr<IBaseFilter>& filter,
                                const std::string& name) {
    if (!filter) {
        return E_POINTER;
    }
    std::lock_guard lock(m_mutex);
    m_filters.emplace_back(filter, name);
    return S_OK;
}

HRESULT SFilterGraph::AddSourceFilter(const std::string& path, const std::string& name,
                                      std::shared_ptr<IBaseFilter>* source) {
    if (source == nullptr) {
        return E_POINTER;
    }
    std::string error;
    // Opened before the lock is taken, so a slow file does not hold up other calls on the graph.
    // The error goes through a local string because m_strLastError may only be written under the
    // lock.
    std::shared_ptr<SMediaFile> file = SMediaFile::Open(path, &error);
    std::lock_guard lock(m_mutex);
    if (!file) {
        m_strLastError = error;
        return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
    }
    *source = std::make_shared<SSourceFilter>(std::move(file));
    m_filters.emplace_back(*source, name);
    return S_OK;
}

HRESULT SFilterGraph::Connect(const std::shared_ptr<IPin>& output,
                              const std::shared_ptr<IPin>& input) {
    if (!output || !input) {
        return E_POINTER;
    }
    // A renderer is only checked for being fed by a grabber's output. Nothing is recorded, so this
    // connection may be made before or after the one that creates the engine.
    if (std::dynamic_pointer_cast<SRendererPin>(input)) {
        auto grabberOutput = std::dynamic_pointer_cast<SGrabberPin>(output);
        return grabberOutput && grabberOutput->QueryDirection() == EPinDirection::Output
                   ? S_OK
                   : VFW_E_CANNOT_CONNECT;
    }
    auto sourcePin = std::dynamic_pointer_cast<SSourcePin>(output);
    auto grabberInput = std::dynamic_pointer_cast<SGrabberPin>(input);
    if (!sourcePin || !grabberInput || grabberInput->QueryDirection() != EPinDirection::Input) {
        return VFW_E_CANNOT_CONNECT;
    }
    const std::shared_ptr<SMediaFile>& file = sourcePin->File();
    const SStreamInfo& stream = file->Stream(sourcePin->Stream());
    // Held to the end, through opening the decoder and building the index. Two threads connecting
    // at once therefore cannot both find m_pEngine null, and other calls that need the lock wait
    // until the connection is settled.
    std::lock_guard lock(m_mutex);
    if (m_pEngine) {
        m_strLastError = "the graph already has a video connected";
        return VFW_E_CANNOT_CONNECT;
    }
    if (stream.type != AVMEDIA_TYPE_VIDEO || stream.bAttachedPicture) {
        m_strLastError = "stream " + std::to_string(sourcePin->Stream()) + " of " + file->Path() +
                         " is not a video";
        return VFW_E_CANNOT_CONNECT;
    }
    // The type is known before anything is decoded, so no frame is used up here.
    const AVCodecParameters* parameters = file->Context()->streams[sourcePin->Stream()]->codecpar;
    // The picture as shown: a quarter turn swaps its sides.
    const int width = stream.orientation.bSwap ? parameters->height : parameters->width;
    const int height = stream.orientation.bSwap ? parameters->width : parameters->height;
    // Probing decodes the first pictures; when none came out (a file cut after its
    // header, a stream damaged from the start) no frame ever will, and a graph that
    // never delivers its first frame would leave its user waiting.
    if (parameters->format < 0) {
        m_strLastError = "no picture of the video of " + file->Path() + " could be decoded";
        return VFW_E_CANNOT_CONNECT;
    }
    // Widened before multiplying: 65536 x 65536 is 2^32 and would overflow an int. The test comes
    // before ConnectedType, which computes the image size in 32 bits.
    if (static_cast<int64_t>(width) * height > kMaxPixels) {
        m_strLastError = "the video of " + file->Path() + " is " + std::to_string(width) + "x" +
                         std::to_string(height) +
                         ": frames of more than 8192 x 8192 pixels are refused";
        return VFW_E_CANNOT_CONNECT;
    }
    SMediaType type = ConnectedType(width, height, stream);
    if (width <= 0 || height <= 0 || !grabberInput->State()->Accepts(type)) {
        m_strLastError = "the video of " + file->Path() + " cannot be converted to RGB24";
        return VFW_E_CANNOT_CONNECT;
    }
    // Claimed only after the checks above, so a connection they refuse leaves the file free for
    // another graph.
    if (!file->Claim()) {
        m_strLastError = file->Path() + " is already being decoded by another graph";
        return VFW_E_CANNOT_CONNECT;
    }
    std::unique_ptr<SFrameDecoder> decoder =
        SFrameDecoder::Open(file, sourcePin->Stream(), &m_strLastError);
    // Open writes its own reason into m_strLastError, so the text is replaced only when the
    // decoder opened and the grabber was what refused.
    if (!decoder || !grabberInput->State()->Connect(type)) {
        if (decoder) {
            m_strLastError = "the grabber is already connected";
        }
        return VFW_E_CANNOT_CONNECT;
    }
    // Frames are counted and numbered from the packets, once, before anything is
    // decoded. A file that cannot be indexed keeps the container's timing.
    std::string why;
    // Not attempted without a known rate, since the frame time that turns frame numbers into times
    // would be 0. In that case no packets were read for an index, and the decoder needs no seek
    // back.
    std::shared_ptr<const SFrameIndex> index =
        KnownRate(stream) ? SFrameIndex::Build(file->Context(), sourcePin->Stream(), &why)
                          : nullptr;
    if (index) {
        decoder->UseIndex(index);
    } else if (KnownRate(stream)) {
        // The reading may have ended anywhere: back to the start for the first run.
        decoder->Seek(av_rescale_q(stream.llStartPts, stream.timeBase, kHundredNs), 0);
    }
    const int64_t frameTime = type.videoInfo.AvgTimePerFrame;
    m_pEngine = std::make_shared<SStreamEngine>(std::move(decoder), grabberInput->State(), width,
                                                height, frameTime);
    m_stream = stream;
    m_pIndex = std::move(index);
    m_llFrameTime = frameTime;
    // The index's count replaces the container's figures in the graph's own copy of the stream
    // info. 250 frames of 400,000 units make a duration of 100,000,000, or 10 seconds.
    if (m_pIndex) {
        m_stream.llFrameCount = m_pIndex->Count();
        m_stream.llDuration100ns = m_pIndex->Count() * frameTime;
    }
    return S_OK;
}

// The parameter type admits only a null clock, so there is nothing to store.
HRESULT SFilterGraph::SetSyncSource(std::nullptr_t) {
    return S_OK;
}

// Returns a shared owner, so callers can use the engine without holding m_mutex. A long
// WaitForCompletion thus does not keep another thread from calling Stop.
std::shared_ptr<SStreamEngine> SFilterGraph::Engine() const {
    std::lock_guard lock(m_mutex);
    return m_pEngine;
}

HRESULT SFilterGraph::Run() {
    if (auto engine = Engine()) {
        engine->Run();
    }
    return S_OK;
}

HRESULT SFilterGraph::Pause() {
    if (auto engine = Engine()) {
        engine->Pause();
    }
    return S_OK;
}

HRESULT SFilterGraph::Stop() {
    if (auto engine = Engine()) {
        engine->Stop();
    }
    return S_OK;
}

HRESULT SFilterGraph::WaitForCompletion(uint32_t timeoutMs, int32_t* eventCode) {
    if (auto engine = Engine()) {
        return engine->WaitForCompletion(timeoutMs, eventCode);
    }
    // Nothing connected: nothing runs, so there is nothing to wait for.
    if (eventCode != nullptr) {
        *eventCode = EC_USERABORT;
    }
    return S_OK;
}

// The caller holds m_mutex. Without an index, frame units need both a frame count and a constant
// rate, because only then does a frame's number times its duration give its position.
bool SFilterGraph::FrameUnitsLocked() const {
    return m_pEngine && KnownRate(m_stream) &&
           (m_pIndex || (m_stream.llFrameCount > 0 && m_stream.bConstantRate));
}

HRESULT SFilterGraph::GetDuration(int64_t* duration) {
    if (duration == nullptr) {
        return E_POINTER;
    }
    std::lock_guard lock(m_mutex);
    if (!m_pEngine) {
        return VFW_E_NOT_CONNECTED;
    }
    *duration =
        m_eTimeFormat == ETimeFormat::Frame ? m_stream.llFrameCount : m_stream.llDuration100ns;
    return S_OK;
}

// Media time is accepted even before a connection. S_FALSE is a success code, so callers must
// compare with S_OK instead of using SUCCEEDED.
HRESULT SFilterGraph::IsFormatSupported(ETimeFormat format) {
    std::lock_guard lock(m_mutex);
    if (format == ETimeFormat::MediaTime) {
        return S_OK;
    }
    return FrameUnitsLocked() ? S_OK : S_FALSE;
}

// Frame units can be chosen only once a video is connected. The connection is never replaced
// afterwards, so the choice stays valid.
HRESULT SFilterGraph::SetTimeFormat(ETimeFormat format) {
    std::lock_guard lock(m_mutex);
    if (format == ETimeFormat::Frame && !FrameUnitsLocked()) {
        return E_INVALIDARG;
    }
    m_eTimeFormat = format;
    return S_OK;
}

HRESULT SFilterGraph::GetTimeFormat(ETimeFormat* format) {
    if (format == nullptr) {
        return E_POINTER;
    }
    std::lock_guard lock(m_mutex);
    *format = m_eTimeFormat;
    return S_OK;
}

HRESULT SFilterGraph::SetPositions(int64_t* current, uint32_t currentFlags, int64_t* stop,
                                   uint32_t stopFlags) {
    (void)stop;
    // The two low bits hold the positioning mode; the remaining flag bits are ignored, here and
    // for the current position.
    if ((stopFlags & 3) != AM_SEEKING_NoPositioning) {
        return E_INVALIDARG;  // a stop position is not supported
    }
    if ((currentFlags & 3) == AM_SEEKING_NoPositioning) {
        return S_OK;
    }
    if ((currentFlags & 3) != AM_SEEKING_AbsolutePositioning) {
        return E_INVALIDARG;
    }
    if (current == nullptr) {
        return E_POINTER;
    }
    std::shared_ptr<SStreamEngine> engine;
    int64_t target = 0;
    int64_t tolerance = 0;
    bool indexed = false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_pEngine) {
            return VFW_E_NOT_CONNECTED;
        }
        engine = m_pEngine;
        if (m_pIndex) {
            // Frame units throughout: the index numbers every frame.
            int64_t frame = *current;
            // Division truncates toward zero, so negative times are negated, rounded and negated
            // back. With a frame time of 400,000, a time of 1,000,000 gives 1,200,000 / 400,000 =
            // frame 3, and -300,000 gives -1, where adding half a frame directly would give 0.
            if (m_eTimeFormat == ETimeFormat::MediaTime && m_llFrameTime > 0) {
                // The nearest frame to the time, on the clock frames are delivered on.
                frame = *current >= 0 ? (*current + m_llFrameTime / 2) / m_llFrameTime
                                      : -((-*current + m_llFrameTime / 2) / m_llFrameTime);
            }
            indexed = true;
            target = frame;
        } else {
            const int64_t start = av_rescale_q(m_stream.llStartPts, m_stream.timeBase, kHundredNs);
            // Doubling the rate halves the interval: 25 frames a second becomes 50, so the
            // tolerance is 200,000 units. With an unknown rate it stays 0.
            if (KnownRate(m_stream)) {
                // Half a frame: the nearest frame to the position is delivered.
                tolerance = av_rescale_q(
                    1, av_inv_q(av_mul_q(m_stream.frameRate, AVRational{2, 1})), kHundredNs);
            }
            // Callers count from the start of the video, while the engine expects the stream's own
            // time, hence the added start. Rescaling by the exact rate avoids piling up the
            // rounding of the frame time: at 30000/1001, frame 30,000 lies at 10,010,000,000, but
            // 30,000 times 333,667 would be 10,000 units later.
            if (m_eTimeFormat == ETimeFormat::Frame) {
                target = start + av_rescale_q(*current, av_inv_q(m_stream.frameRate), kHundredNs);
            } else {
                target = start + *current;
            }
        }
    }
    if (indexed) {
        // Past the last frame: nothing is delivered and completion is signalled now.
        return engine->SeekFrame(target) ? S_OK : S_FALSE;
    } else {
        engine->Seek(target, tolerance);
    }
    return S_OK;
}

// Worth reading only right after a failure that sets it: a null pointer or pins of the wrong kinds
// leave the older text in place.
std::string SFilterGraph::LastError() const {
    std::lock_guard lock(m_mutex);
    return m_strLastError;
}

HRESULT CreateFilterGraph(std::shared_ptr<IGraphBuilder>* graph) {
    if (graph == nullptr) {
        return E_POINTER;
    }
    *graph = std::make_shared<SFilterGraph>();
    return S_OK;
}
