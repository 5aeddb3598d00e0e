// The frame source: one video file opened, indexed and decoded on FFmpeg, delivering its
// frames as pictures of packed BGR24 rows, top row first (output/SPicture.h), to one callback
// on its streaming thread.
//
// Open reads the file's streams, takes the first video stream whose pictures can be
// decoded and converted, opens its decoder (FFmpeg's own threads) and counts and numbers
// its frames from the packets (SFrameIndex); nothing is decoded yet. Opened for a run over
// the whole file (EIndexing::None) where only a scan could give the index, it reads no
// packet: the decoder numbers the frames as they decode (FramesCounted).
//
// States and delivery:
//  - Stopped (initial): nothing is delivered. Pause from Stopped prerolls: the frame at
//    the current position is delivered, then delivery holds. Run from Stopped delivers
//    from the current position on.
//  - Running: frames are delivered as fast as they decode (there is no clock). After the
//    last frame the decoder is drained, then the watches are told Completed; the source
//    stays Running.
//  - Pause from Running: delivery stops after the callback in progress; a later Run goes
//    on with the next frame; no frame is ever delivered twice. If no frame was delivered
//    since the last start or seek, Pause prerolls that frame as from Stopped.
//  - Stop: delivery stops after the callback in progress; the next Run or Pause starts
//    again from the last position set. Rewind also sets that position to the start.
//  - A seek while Paused delivers exactly the frame at the new position, then holds; a
//    later Run goes on with the frame after it. While Running, delivery goes on from the
//    new position. While Stopped it sets where the next Run or Pause starts.
//  - A read or decode failure that the stream cannot get past ends the stream like its
//    end (the watches are told Failed).
//
// Every method may be called from any thread, also from inside the callback on the
// streaming thread; none of them waits for the callback or a decode in progress.
//
// With EIndexing::Background, a file whose index must be read packet by packet opens at
// once: a scan reads it on a thread of its own (SIndexScan) while frames already indexed are
// delivered as usual. A seek, a preroll or a run that reaches past the frames indexed so far
// waits for the scan on the streaming thread, never on the caller's; every frame is numbered
// as the finished index numbers it. FrameCount and Duration grow with the index and are
// exact once IndexDone.
//
// Close (or dropping the source) stops delivery at once, ends a scan in progress, interrupts a read
// in progress (FFmpeg's interrupt callback) and hands the streaming thread to a background reaper;
// WaitForClosedSources blocks until every closed source's threads have ended.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/media/FileFacts.h"
#include "engine/media/FileTimecode.h"
#include "engine/media/SMediaFile.h"
#include "engine/source/SourceEvents.h"
#include "output/SPicture.h"

class SFrameDecoder;
class SFrameIndex;
class SIndexFeed;
class SIndexScan;
class SStreamEngine;

enum class ESourceResult {
    Ok,
    CannotOpen,     // the file cannot be opened, holds no stream or refers to other files
    NoVideo,        // no stream of the file is a video whose pictures can be converted
    TooLarge,       // frames of more than 8192 x 8192 pixels
    PastTheEnd,     // a seek past the last frame: nothing is delivered, the stream completed
    NotPositioned,  // a frame position where the stream has no frame positions
};

// How Open gets the frame index where the container holds no complete frame table and no
// index of the file is kept.
enum class EIndexing {
    Wait,        // every packet is read before Open returns
    Background,  // Open returns at once; the index is read on a thread of its own
    None,        // no packet is read: frames are numbered as they decode (whole-file runs)
};

// How a file is opened: every setting of an open, as values (nothing process-wide).
struct SOpenOptions {
    EIndexing m_eIndexing = EIndexing::Wait;
    // Pictures turned as their display matrix says (phone clips), or taken as stored.
    bool m_bAutorotate = true;
    // The frame index of an earlier scan is read, and a scan's kept for the next opening
    // (MOLVANE_NO_INDEX_CACHE turns it off whatever this says).
    bool m_bKeepIndex = true;
    // Bytes of decoded frames kept for stepping back; -1: SFrameCache::DefaultBudget().
    int64_t m_llCacheBytes = -1;
    // Once set, the open gives up and every read of the file fails at once (null: the open
    // cannot be called off).
    SCancelFlag m_pCancel;
};

// The outcome of a source call: what happened and, when it failed, why (naming the file).
struct SSourceResult {
    ESourceResult m_eResult = ESourceResult::Ok;
    std::string m_strMessage;
    bool Ok() const { return m_eResult == ESourceResult::Ok; }
};

class SFrameSource {
public:
    // The opened source, or null with *result saying why.
    static std::shared_ptr<SFrameSource> Open(const std::string& path, SSourceResult* result,
                                              const SOpenOptions& options = {});
    static std::shared_ptr<SFrameSource> Open(const std::string& path, SSourceResult* result,
                                              EIndexing indexing) {
        SOpenOptions options;
        options.m_eIndexing = indexing;
        return Open(path, result, options);
    }
    // The frame index of the stream Open takes, as Open with EIndexing::Wait gets it, without
    // a decoder: nothing is decoded. Null, with *result saying why, when the file cannot be
    // opened or the stream cannot be indexed.
    static std::shared_ptr<const SFrameIndex> ReadIndex(const std::string& path,
                                                        SSourceResult* result,
                                                        const SOpenOptions& options = {});
    // The stream of the file Open would deliver (its number), found without a decoder; -1,
    // with *result saying why, when there is none. *frames (where asked for): its frame
    // count where the container's table or a kept index tells it, else 0 (nothing scanned).
    // keep: as SOpenOptions::m_bKeepIndex.
    static int StreamToDeliver(const std::string& path, SSourceResult* result,
                               SCancelFlag cancel = {}, int64_t* frames = nullptr,
                               bool keep = true);
    ~SFrameSource();
    SFrameSource(const SFrameSource&) = delete;
    SFrameSource& operator=(const SFrameSource&) = delete;

    const std::string& Path() const { return m_strPath; }
    // The file's stream that is delivered (its number in the container).
    int StreamIndex() const { return m_nStream; }
    // What the container says of the file, and its start timecode, read when it opened.
    const SFileFacts& Facts() const { return m_facts; }
    const SFileTimecode& Timecode() const { return m_timecode; }
    // The pictures delivered (as shown: a quarter turn swaps their sides).
    const SPictureFormat& Format() const { return m_format; }
    // 100 ns per frame at the stream's average rate; 0 when the rate is unknown.
    int64_t FrameTime() const { return m_llFrameTime; }
    // True when positions can be frame numbers: the stream has a frame index, its frames
    // are counted as they decode, or else the container states its frame count and the
    // rate is constant.
    bool HasFramePositions() const;
    // Opened with EIndexing::None and no index at hand: frames are numbered by counting
    // them as they decode (as the index would number them), FrameCount() is only what the
    // container states or its duration gives (0: unknown) and the end of the stream tells
    // the real count. A seek decodes again from the first frame.
    bool FramesCounted() const { return m_bCounted; }
    // The pictures are turned as the file's display matrix says (SOpenOptions).
    bool Autorotated() const { return m_bAutorotated; }
    // The frames: counted by the index (so far, while it is read), else as the container
    // states (0: unknown).
    int64_t FrameCount() const;
    // 100 ns; the index's count of frames at the frame time when there is an index.
    int64_t Duration() const;
    // The stream's frame index as indexed so far; null when it could not be indexed (then
    // positions are media times, as the container's timing gives them).
    std::shared_ptr<const SFrameIndex> Index() const;
    // The index is complete (always, unless a scan is still reading it).
    bool IndexDone() const;
    // How much of the file the scan has read, 0 to 100 (100 once the index is complete).
    int IndexPercent() const;
    // notice is called, on the scan's thread, whenever the index grows, the percentage
    // changes or the scan ends; null: none. It must not block or call back into the source
    // other than to read FrameCount, IndexDone and IndexPercent. Never called where the
    // index was complete when the source opened.
    void WatchIndex(std::function<void()> notice);

    // The callback that takes every frame from now on (null: none). A frame already in
    // the old one finishes there.
    void SetFrameCallback(SFrameCallback callback);
    void Run();
    void Pause();
    void Stop();
    // Stopped at the start of the stream, as it opened: the next Run or Pause starts from
    // the first frame.
    void Rewind();
    // Goes to frame n (below 0: frame 0). PastTheEnd for a frame past the last (with an
    // index): nothing is delivered and the stream completes at once, in any state.
    // NotPositioned where the stream has no frame positions.
    SSourceResult SeekFrame(int64_t n);
    // Goes to the frame nearest to the time (100 ns from the start of the stream).
    SSourceResult SeekTime(int64_t time);
    // See SSourceNotice and SStreamEngine::Watch.
    void Watch(SSourceNotice notice);
    // Stops for good: no callback begins from here on, reads in progress are interrupted
    // and the streaming thread is joined in the background.
    void Close();

private:
    SFrameSource() = default;
    // The first stream of file that can be delivered; -1 (and *result) when none can.
    static int FirstDeliverable(const SMediaFile& file, SSourceResult* result);
    // The index feed for the stream: complete, growing (a scan started) or null (none, or
    // with EIndexing::None frames counted by the decoder: see FramesCounted).
    std::shared_ptr<SIndexFeed> IndexFor(SFrameDecoder& decoder, int stream,
                                         const SOpenOptions& options, std::string* why);

    std::string m_strPath;
    std::shared_ptr<SMediaFile> m_pFile;
    SStreamInfo m_stream;  // the stream delivered
    int m_nStream = -1;
    SFileFacts m_facts;
    SFileTimecode m_timecode;
    std::shared_ptr<SIndexFeed> m_pFeed;  // null without index
    std::shared_ptr<SIndexScan> m_pScan;  // null unless the index was read in the background
    bool m_bCounted = false;              // see FramesCounted
    bool m_bAutorotated = true;
    SPictureFormat m_format;
    int64_t m_llFrameTime = 0;

    std::mutex m_mutex;  // a leaf: guards m_pEngine, which Close takes
    std::shared_ptr<SStreamEngine> m_pEngine;
    std::shared_ptr<SStreamEngine> Engine();
};

// Blocks until the streaming threads of every closed source have ended.
void WaitForClosedSources();
