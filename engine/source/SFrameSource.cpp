#include "engine/source/SFrameSource.h"

#include <algorithm>
#include <cstdio>

#include "engine/source/SFrameConverter.h"
#include "engine/source/SFrameDecoder.h"
#include "engine/index/SFrameIndex.h"
#include "engine/index/SIndexFeed.h"
#include "engine/index/SIndexScan.h"
#include "base/SReaper.h"
#include "engine/source/SStreamEngine.h"

namespace {

constexpr AVRational kHundredNs{1, 10000000};
// Largest frame taken (8192 x 8192 pixels, 192 MiB as BGR24): a header claiming more
// is refused before anything is allocated for it.
constexpr int64_t kMaxPixels = int64_t{8192} * 8192;

bool KnownRate(const SStreamInfo& stream) {
    return stream.frameRate.num > 0 && stream.frameRate.den > 0;
}

// Half a frame (100 ns): a seek to a time delivers the nearest frame to it.
int64_t HalfFrame(const SStreamInfo& stream) {
    return KnownRate(stream)
               ? av_rescale_q(1, av_inv_q(av_mul_q(stream.frameRate, AVRational{2, 1})), kHundredNs)
               : 0;
}

SSourceResult Failure(ESourceResult result, std::string message) {
    return SSourceResult{result, std::move(message)};
}

// Whether stream can be delivered: a video whose pictures are known and not too large.
SSourceResult CheckVideo(const SMediaFile& file, int index, int* width, int* height) {
    const SStreamInfo& stream = file.Stream(index);
    if (stream.type != AVMEDIA_TYPE_VIDEO || stream.bAttachedPicture) {
        return Failure(ESourceResult::NoVideo, "stream " + std::to_string(index) + " of " +
                                                   file.Path() + " is not a video");
    }
    // The type is known before anything is decoded, so no frame is used up here.
    const AVCodecParameters* parameters = file.Context()->streams[index]->codecpar;
    // The picture as shown: a quarter turn swaps its sides.
    *width = stream.orientation.bSwap ? parameters->height : parameters->width;
    *height = stream.orientation.bSwap ? parameters->width : parameters->height;
    // Probing decodes the first pictures; when none came out (a file cut after its
    // header, a stream damaged from the start) no frame ever will, and a source that
    // never delivers its first frame would leave its user waiting.
    if (parameters->format < 0) {
        return Failure(ESourceResult::NoVideo,
                       "no picture of the video of " + file.Path() + " could be decoded");
    }
    if (static_cast<int64_t>(*width) * *height > kMaxPixels) {
        return Failure(ESourceResult::TooLarge,
                       "the video of " + file.Path() + " is " + std::to_string(*width) + "x" +
                           std::to_string(*height) +
                           ": frames of more than 8192 x 8192 pixels are refused");
    }
    if (*width <= 0 || *height <= 0) {
        return Failure(ESourceResult::NoVideo,
                       "the video of " + file.Path() + " cannot be converted to RGB24");
    }
    return {};
}

// Whether an MPEG-4 part 2 stream stores its B-frames packed (DivX): its header's user
// data says "DivX<version>b<build>p" (or "...Build<build>p").
bool HasPackedBFrames(const AVCodecParameters* parameters) {
    if (parameters->codec_id != AV_CODEC_ID_MPEG4 || parameters->extradata == nullptr) {
        return false;
    }
    const std::string data(reinterpret_cast<const char*>(parameters->extradata),
                           static_cast<size_t>(parameters->extradata_size));
    for (size_t at = data.find("DivX"); at != std::string::npos; at = data.find("DivX", at + 1)) {
        // The text runs to the next byte that is not printable.
        size_t end = at;
        while (end < data.size() && data[end] >= 0x20 && data[end] < 0x7f) {
            ++end;
        }
        const std::string text = data.substr(at, end - at);
        int version = 0;
        int build = 0;
        char last = 0;
        if (std::sscanf(text.c_str(), "DivX%dBuild%d%c", &version, &build, &last) == 3 ||
            std::sscanf(text.c_str(), "DivX%db%d%c", &version, &build, &last) == 3) {
            if (last == 'p') {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

std::shared_ptr<SFrameSource> SFrameSource::Open(const std::string& path, SSourceResult* result,
                                                 const SOpenOptions& options) {
    SSourceResult ignored;
    SSourceResult& outcome = result != nullptr ? *result : ignored;
    std::string error;
    std::shared_ptr<SMediaFile> file =
        SMediaFile::Open(path, &error, options.m_pCancel, options.m_bAutorotate);
    if (!file) {
        outcome = Failure(ESourceResult::CannotOpen, error);
        return nullptr;
    }
    // The first video stream that can be delivered; otherwise why the last one could not.
    outcome = Failure(ESourceResult::NoVideo, path + " holds no stream");
    for (int index = 0; index < file->StreamCount(); ++index) {
        int width = 0;
        int height = 0;
        outcome = CheckVideo(*file, index, &width, &height);
        if (!outcome.Ok()) {
            continue;
        }
        if (!file->Claim()) {
            outcome = Failure(ESourceResult::NoVideo, path + " is already being decoded");
            return nullptr;
        }
        std::shared_ptr<SFrameSource> source(new SFrameSource);
        // Read while no other thread reads the file.
        source->m_facts = ReadFileFacts(*file, index);
        source->m_timecode.Read(*file, index);
        std::string why;
        std::unique_ptr<SFrameDecoder> decoder = SFrameDecoder::Open(file, index, &why);
        if (!decoder) {
            outcome = Failure(ESourceResult::NoVideo, why);
            return nullptr;  // the claim is taken: no other stream can be decoded
        }
        source->m_strPath = path;
        source->m_bAutorotated = options.m_bAutorotate;
        source->m_pFile = file;
        source->m_stream = file->Stream(index);
        source->m_nStream = index;
        source->m_format = PackedBgr24(width, height);
        const SStreamInfo& stream = source->m_stream;
        source->m_llFrameTime =
            KnownRate(stream) ? av_rescale_q(1, av_inv_q(stream.frameRate), kHundredNs) : 0;
        // The frame index: frames are counted and numbered from the packets, once, before
        // anything is decoded. A file that cannot be indexed keeps the container's timing.
        if (KnownRate(stream)) {
            source->m_pFeed = source->IndexFor(*decoder, index, options, &why);
        }
        if (source->m_pFeed) {
            decoder->UseFeed(source->m_pFeed, {});
        } else if (KnownRate(stream) && !source->m_bCounted) {
            // The reading may have ended anywhere: back to the start for the first run.
            decoder->Seek(av_rescale_q(stream.llStartPts, stream.timeBase, kHundredNs), 0);
        }
        if (file->Interrupted()) {
            outcome =
                Failure(ESourceResult::CannotOpen, "the opening of " + path + " was called off");
            return nullptr;
        }
        const int64_t cacheBytes =
            options.m_llCacheBytes >= 0 ? options.m_llCacheBytes : SFrameCache::DefaultBudget();
        source->m_pEngine = std::make_shared<SStreamEngine>(std::move(decoder), width, height,
                                                            source->m_llFrameTime, cacheBytes);
        outcome = {};
        return source;
    }
    return nullptr;
}

int SFrameSource::FirstDeliverable(const SMediaFile& file, SSourceResult* result) {
    *result = Failure(ESourceResult::NoVideo, file.Path() + " holds no stream");
    for (int index = 0; index < file.StreamCount(); ++index) {
        int width = 0;
        int height = 0;
        *result = CheckVideo(file, index, &width, &height);
        if (result->Ok()) {
            return index;
        }
    }
    return -1;
}

int SFrameSource::StreamToDeliver(const std::string& path, SSourceResult* result,
                                  SCancelFlag cancel, int64_t* frames, bool keep) {
    std::string error;
    std::shared_ptr<SMediaFile> file = SMediaFile::Open(path, &error, std::move(cancel));
    if (!file) {
        *result = Failure(ESourceResult::CannotOpen, error);
        return -1;
    }
    const int index = FirstDeliverable(*file, result);
    if (frames != nullptr) {
        *frames = 0;
        bool scan = false;
        std::string why;
        const std::unique_ptr<SFrameIndex> indexed =
            index >= 0 && KnownRate(file->Stream(index))
                ? SFrameIndex::WithoutScan(file->Context(), index, &scan, &why, keep)
                : nullptr;
        *frames = indexed ? indexed->Count() : 0;
    }
    return index;
}

std::shared_ptr<const SFrameIndex> SFrameSource::ReadIndex(const std::string& path,
                                                           SSourceResult* result,
                                                           const SOpenOptions& options) {
    std::string error;
    std::shared_ptr<SMediaFile> file =
        SMediaFile::Open(path, &error, options.m_pCancel, options.m_bAutorotate);
    if (!file) {
        *result = Failure(ESourceResult::CannotOpen, error);
        return nullptr;
    }
    // The stream Open takes: the first video stream that can be delivered.
    const int index = FirstDeliverable(*file, result);
    if (index < 0) {
        return nullptr;
    }
    std::string why = "its frame rate is not known";
    std::unique_ptr<SFrameIndex> indexed =
        KnownRate(file->Stream(index))
            ? SFrameIndex::Build(file->Context(), index, &why, options.m_bKeepIndex)
            : nullptr;
    if (!indexed) {
        *result = Failure(ESourceResult::NotPositioned, path + " has no frame index: " + why);
        return nullptr;
    }
    return indexed;
}

std::shared_ptr<SIndexFeed> SFrameSource::IndexFor(SFrameDecoder& decoder, int stream,
                                                   const SOpenOptions& options, std::string* why) {
    AVFormatContext* format = m_pFile->Context();
    EIndexing indexing = options.m_eIndexing;
    const bool keep = options.m_bKeepIndex;
    // Packed B-frames (DivX, a P- and a B-VOP in one packet, a placeholder in the next):
    // the index declines them after a scan and the frames go by the container's times,
    // which counting would not give. Counting cannot number them as a waiting source
    // does, so they are scanned as when waiting.
    if (indexing == EIndexing::None && HasPackedBFrames(format->streams[stream]->codecpar)) {
        indexing = EIndexing::Wait;
    }
    std::unique_ptr<SFrameIndex> index;
    if (indexing == EIndexing::Wait) {
        index = SFrameIndex::Build(format, stream, why, keep);
    } else {
        // Looking for a table may move the reading position; counting reads on from where
        // the header ended.
        const int64_t at = format->pb != nullptr ? avio_tell(format->pb) : -1;
        bool scan = false;
        index = SFrameIndex::WithoutScan(format, stream, &scan, why, keep);
        if (!index && scan && indexing == EIndexing::Background) {
            // Read on a second opening of the file, so that the decoder keeps this one.
            auto feed = std::make_shared<SIndexFeed>();
            m_pScan = std::make_shared<SIndexScan>(m_strPath, stream, feed, keep);
            return feed;
        }
        // A whole-file run counts the frames as they decode wherever no index is to be had
        // without a scan, also where what a scan kept says none can be made.
        if (!index && indexing == EIndexing::None) {
            if (at >= 0) {
                avio_seek(format->pb, at, SEEK_SET);
            }
            decoder.CountFrames();
            m_bCounted = true;
            // For progress only: what the container states, else what its duration gives.
            if (m_stream.llFrameCount <= 0 && m_stream.llDuration100ns > 0) {
                m_stream.llFrameCount =
                    av_rescale_q_rnd(m_stream.llDuration100ns, kHundredNs,
                                     av_inv_q(m_stream.frameRate), AV_ROUND_NEAR_INF);
            }
            return nullptr;
        }
    }
    return index
               ? std::make_shared<SIndexFeed>(std::shared_ptr<const SFrameIndex>(std::move(index)))
               : nullptr;
}

SFrameSource::~SFrameSource() {
    Close();
}

int64_t SFrameSource::FrameCount() const {
    return m_pFeed ? m_pFeed->Count() : m_stream.llFrameCount;
}

int64_t SFrameSource::Duration() const {
    return m_pFeed ? m_pFeed->Count() * m_llFrameTime : m_stream.llDuration100ns;
}

std::shared_ptr<const SFrameIndex> SFrameSource::Index() const {
    return m_pFeed ? m_pFeed->Snapshot() : nullptr;
}

bool SFrameSource::IndexDone() const {
    return !m_pFeed || m_pFeed->Done();
}

int SFrameSource::IndexPercent() const {
    return m_pFeed ? m_pFeed->Percent() : 100;
}

void SFrameSource::WatchIndex(std::function<void()> notice) {
    if (m_pScan) {
        m_pFeed->SetNotice(std::move(notice));
    }
}

std::shared_ptr<SStreamEngine> SFrameSource::Engine() {
    std::lock_guard lock(m_mutex);
    return m_pEngine;
}

bool SFrameSource::HasFramePositions() const {
    return KnownRate(m_stream) &&
           (m_pFeed || m_bCounted || (m_stream.llFrameCount > 0 && m_stream.bConstantRate));
}

void SFrameSource::SetFrameCallback(SFrameCallback callback) {
    if (auto engine = Engine()) {
        engine->SetCallback(callback ? std::make_shared<const SFrameCallback>(std::move(callback))
                                     : nullptr);
    }
}

void SFrameSource::Run() {
    if (auto engine = Engine()) {
        engine->Run();
    }
}

void SFrameSource::Pause() {
    if (auto engine = Engine()) {
        engine->Pause();
    }
}

void SFrameSource::Stop() {
    if (auto engine = Engine()) {
        engine->Stop();
    }
}

void SFrameSource::Rewind() {
    if (auto engine = Engine()) {
        engine->Rewind();
    }
}

SSourceResult SFrameSource::SeekFrame(int64_t n) {
    auto engine = Engine();
    if (!engine) {
        return {};
    }
    if (m_pFeed) {
        // Past the last frame: nothing is delivered and completion is told now.
        return engine->SeekFrame(n)
                   ? SSourceResult{}
                   : Failure(ESourceResult::PastTheEnd,
                             "frame " + std::to_string(n) + " is past the end of " + m_strPath);
    }
    if (!HasFramePositions()) {
        return Failure(ESourceResult::NotPositioned,
                       m_strPath + " has no frame positions: seek to a time");
    }
    const int64_t start = av_rescale_q(m_stream.llStartPts, m_stream.timeBase, kHundredNs);
    engine->Seek(start + av_rescale_q(n, av_inv_q(m_stream.frameRate), kHundredNs),
                 HalfFrame(m_stream));
    return {};
}

SSourceResult SFrameSource::SeekTime(int64_t time) {
    auto engine = Engine();
    if (!engine) {
        return {};
    }
    if (m_pFeed) {
        // Frame units throughout: the index numbers every frame. The nearest frame to the
        // time, on the clock frames are delivered on.
        const int64_t frameTime = m_llFrameTime;
        int64_t frame = time;
        if (frameTime > 0) {
            frame = time >= 0 ? (time + frameTime / 2) / frameTime
                              : -((-time + frameTime / 2) / frameTime);
        }
        return SeekFrame(frame);
    }
    const int64_t start = av_rescale_q(m_stream.llStartPts, m_stream.timeBase, kHundredNs);
    engine->Seek(start + time, HalfFrame(m_stream));
    return {};
}

void SFrameSource::Watch(SSourceNotice notice) {
    if (auto engine = Engine()) {
        engine->Watch(std::move(notice));
    } else if (notice) {
        notice(ESourceEnd::Held);
    }
}

void SFrameSource::Close() {
    std::shared_ptr<SStreamEngine> engine;
    {
        std::lock_guard lock(m_mutex);
        engine = std::move(m_pEngine);
    }
    if (engine) {
        // Delivery ends first: a decoder waiting for the index must not take the scan's
        // end below for the end of the stream and report it.
        std::thread streaming = engine->Shutdown();
        // A read in progress fails at once; the decoder drains what it holds and stops.
        m_pFile->Interrupt();
        SReaper& reaper = SReaper::Instance();
        reaper.Add(std::move(streaming));
        // The engine holds the decoder, its decode-ahead thread and the codec: they end
        // and are freed there too, after the streaming thread.
        reaper.Post([engine = std::move(engine)]() mutable { engine.reset(); });
    }
    if (m_pScan) {
        m_pScan->Stop();  // returns at once: the scan's reads are interrupted
    }
}

void WaitForClosedSources() {
    SReaper::Instance().WaitIdle();
}
