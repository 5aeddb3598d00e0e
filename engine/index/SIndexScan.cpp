#include "engine/index/SIndexScan.h"

#include <chrono>

#include "base/SReaper.h"

namespace {

// A snapshot is made when the packets read have grown by a quarter since the last one, or
// half a second has passed: making one costs about the packets read, so the whole scan
// costs a small multiple of reading them.
constexpr auto kSnapshotEvery = std::chrono::milliseconds(500);

std::mutex g_hookMutex;
std::function<void(size_t)> g_readHook;

void CallReadHook(size_t packets) {
    std::function<void(size_t)> hook;
    {
        std::lock_guard lock(g_hookMutex);
        hook = g_readHook;
    }
    if (hook) {
        hook(packets);
    }
}

// size: the file's, asked once (avio_size asks the file system at every call).
int PercentRead(AVFormatContext* format, int64_t size) {
    AVIOContext* pb = format->pb;
    if (pb == nullptr) {
        return 0;
    }
    const int64_t at = avio_tell(pb);
    return size > 0 && at > 0 ? static_cast<int>(std::min<int64_t>(at * 100 / size, 99)) : 0;
}

}  // namespace

SIndexScan::SIndexScan(const std::string& path, int stream, std::shared_ptr<SIndexFeed> feed,
                       bool keep)
    : m_pShared(std::make_shared<SShared>()) {
    m_pShared->pFeed = std::move(feed);
    m_thread =
        std::thread([shared = m_pShared, path, stream, keep] { Main(shared, path, stream, keep); });
}

void SIndexScan::SetReadHook(std::function<void(size_t packets)> hook) {
    std::lock_guard lock(g_hookMutex);
    g_readHook = std::move(hook);
}

SIndexScan::~SIndexScan() {
    Stop();
}

void SIndexScan::Stop() {
    *m_pShared->pStop = true;
    {
        std::lock_guard lock(m_pShared->mutex);
        if (m_pShared->pFile) {
            m_pShared->pFile->Interrupt();
        }
    }
    m_pShared->pFeed->Close();
    std::thread thread;
    {
        std::lock_guard lock(m_mutex);
        thread = std::move(m_thread);
    }
    if (thread.joinable()) {
        SReaper::Instance().Add(std::move(thread));
    }
}

void SIndexScan::Main(const std::shared_ptr<SShared>& shared, const std::string& path, int stream,
                      bool keep) {
    SIndexFeed& feed = *shared->pFeed;
    std::string why;
    // Stop calls a slow open off too (a share that answers late): nothing waits for it.
    std::shared_ptr<SMediaFile> file = SMediaFile::Open(path, &why, shared->pStop);
    {
        std::lock_guard lock(shared->mutex);
        if (file && *shared->pStop) {
            file->Interrupt();
        }
        shared->pFile = file;
    }
    std::shared_ptr<const SFrameIndex> last = SFrameIndex::Empty();
    if (!file || stream >= file->StreamCount() || *shared->pStop) {
        feed.Publish(last->AsComplete(), true);
        return;
    }
    AVFormatContext* format = file->Context();
    const AVCodecID codec = format->streams[stream]->codecpar->codec_id;
    const int64_t size = format->pb != nullptr ? avio_size(format->pb) : 0;
    size_t cutKey = 0;  // the last key frame read: its GOP is read in full at the next one
    size_t madeAt = 0;  // packets read when the last snapshot was made
    auto madeWhen = std::chrono::steady_clock::now();
    auto watch = [&](const SPacketList& list, bool key) {
        CallReadHook(list.packets.size());
        if (*shared->pStop) {
            return false;
        }
        feed.SetPercent(PercentRead(format, size));
        if (!key) {
            return true;
        }
        const size_t read = list.packets.size();
        const auto now = std::chrono::steady_clock::now();
        if (cutKey > 0 &&
            (madeAt == 0 || read >= madeAt + madeAt / 4 || now - madeWhen >= kSnapshotEvery)) {
            std::shared_ptr<const SFrameIndex> settled = SFrameIndex::Settled(list, cutKey, codec);
            if (settled && settled->Count() > last->Count()) {
                last = settled;
                madeAt = read;
                madeWhen = now;
                feed.Publish(settled, false);
            }
        }
        cutKey = read;
        return true;
    };
    std::shared_ptr<const SFrameIndex> index =
        SFrameIndex::ScanWatched(format, stream, &why, watch, keep);
    if (*shared->pStop) {
        return;  // an interrupted reading is neither published nor kept
    }
    // A stream the whole scan cannot index keeps the frames settled so far.
    feed.Publish(index ? index : last->AsComplete(), true);
}
