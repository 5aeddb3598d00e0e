#include "engine/run/SPlayback.h"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>

#include "base/SReaper.h"

namespace {

// Why the file cannot be read ("" when it can): a folder opens but does not read.
std::string WhyUnreadable(const std::string& path) {
    std::string reason;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        std::fgetc(file);
        if (std::ferror(file)) {
            reason = std::generic_category().message(errno);
        }
        std::fclose(file);
    } else {
        reason = std::generic_category().message(errno);
    }
    return reason;
}

}  // namespace

SPlayback::SPlayback(const std::string& path, bool keepIndex, uint64_t id,
                     std::shared_ptr<SRunPort> port)
    : m_strPath(path), m_bKeepIndex(keepIndex), m_nId(id), m_pPort(std::move(port)) {}

std::shared_ptr<SPlayback> SPlayback::Open(const std::string& path, SOpenOptions options,
                                           uint64_t id, std::shared_ptr<SRunPort> port) {
    std::shared_ptr<SPlayback> playback(
        new SPlayback(path, options.m_bKeepIndex, id, std::move(port)));
    options.m_pCancel = playback->m_pCancel;
    try {
        // Never joined: an open stuck in the kernel is left to the process's exit.
        std::thread([playback, options] { playback->OpenFile(options); }).detach();
    } catch (const std::system_error& error) {
        playback->m_pPort->Post(
            SEventTag{id, 0},
            SOpenFailed{false, "Cannot open " + path +
                                   ": cannot start the thread that opens it: " + error.what()});
    }
    return playback;
}

SPlayback::~SPlayback() {
    Close();
}

void SPlayback::OpenFile(const SOpenOptions& options) {
    const SEventTag tag{m_nId, 0};
    if (const std::string reason = WhyUnreadable(m_strPath); !reason.empty()) {
        m_pPort->Post(tag, SOpenFailed{true, "Cannot open " + m_strPath + ": " + reason});
        return;
    }
    SSourceResult result;
    std::shared_ptr<SFrameSource> source = SFrameSource::Open(m_strPath, &result, options);
    {
        std::lock_guard lock(m_mutex);
        if (!m_bClosed) {
            m_pSource = source;
            source.reset();
        }
    }
    if (source) {
        // Called off meanwhile: nobody waits for it.
        source->Close();
        SReaper::Instance().Post([source] {});
        return;
    }
    if (m_pCancel->load()) {
        return;
    }
    std::shared_ptr<SFrameSource> opened = Source();
    if (!opened) {
        m_pPort->Post(tag, SOpenFailed{false, result.m_strMessage});
        return;
    }
    if (!opened->IndexDone()) {
        // The scan's thread only posts; the document reads the index's state when it
        // serves one (it has read it once already when it serves SOpened).
        opened->WatchIndex([port = m_pPort, tag] { port->Post(tag, SIndexGrew{}); });
    }
    m_pPort->Post(tag, SOpened{});
}

std::shared_ptr<SFrameSource> SPlayback::Source() const {
    std::lock_guard lock(m_mutex);
    return m_pSource;
}

std::shared_ptr<SRun> SPlayback::CurrentRun() const {
    std::lock_guard lock(m_mutex);
    return m_pRun;
}

void SPlayback::ReleaseOnReaper(std::shared_ptr<SRunOutputs> outputs) {
    if (outputs) {
        // The last one to let go completes them: the reaper, or a frame still writing.
        SReaper::Instance().Post([outputs = std::move(outputs)]() mutable { outputs.reset(); });
    }
}

void SPlayback::Install(uint64_t run, SRunRecordPtr record) {
    std::shared_ptr<SFrameSource> source = Source();
    auto installed =
        std::make_shared<SRun>(SEventTag{m_nId, run}, std::move(record), m_pPort, source);
    std::shared_ptr<SRun> before;
    {
        std::lock_guard lock(m_mutex);
        installed->SetFrameHook(m_fnHook);
        before = std::exchange(m_pRun, installed);
    }
    if (source) {
        // A frame already in the old run's callback finishes there.
        source->SetFrameCallback([installed](const SFrameStamp& stamp, SDeliveredFrame& frame) {
            installed->OnFrame(stamp, frame);
        });
    }
    if (before) {
        ReleaseOnReaper(before->CutShort());
    }
}

void SPlayback::Run(bool bPaced) {
    if (auto run = CurrentRun()) {
        run->SetPaced(bPaced);
        run->SetPausing(false);
    }
    if (auto source = Source()) {
        source->Run();
    }
}

void SPlayback::Pause() {
    // Before the pause: a frame that comes meanwhile is the one it rests on.
    if (auto run = CurrentRun()) {
        run->SetPausing(true);
    }
    if (auto source = Source()) {
        source->Pause();
    }
}

void SPlayback::Stop() {
    if (auto source = Source()) {
        source->Stop();
    }
}

void SPlayback::Rewind() {
    if (auto run = CurrentRun()) {
        run->SetPausing(false);
    }
    if (auto source = Source()) {
        source->Rewind();
    }
}

SSourceResult SPlayback::SeekFrame(int64_t frame) {
    if (auto run = CurrentRun()) {
        run->SetPausing(false);
    }
    auto source = Source();
    return source ? source->SeekFrame(frame) : SSourceResult{};
}

SSourceResult SPlayback::SeekTime(int64_t time) {
    if (auto run = CurrentRun()) {
        run->SetPausing(false);
    }
    auto source = Source();
    return source ? source->SeekTime(time) : SSourceResult{};
}

void SPlayback::Watch(uint64_t watch) {
    auto run = CurrentRun();
    auto source = Source();
    if (!run || !source) {
        return;
    }
    // No thread waits: the source tells how the watch ended, from its streaming thread or
    // from the thread that paused or stopped it, and the notice only posts.
    source->Watch([port = m_pPort, tag = run->Tag(), watch](ESourceEnd end) {
        port->Post(tag, SStreamEnded{end, watch});
    });
}

void SPlayback::ShowNextFrame() {
    if (auto run = CurrentRun()) {
        run->ShowNext();
    }
}

void SPlayback::ShowRestFrame() {
    if (auto run = CurrentRun()) {
        run->ShowRestFrame();
    }
}

void SPlayback::ArmSnapshot(const SSnapshotRequest& request) {
    if (auto run = CurrentRun()) {
        run->ArmSnapshot(request);
    }
}

void SPlayback::EndRunAfterStream() {
    if (auto run = CurrentRun()) {
        SReaper::Instance().Post([run] { run->End({}); });
    }
}

void SPlayback::CutShort() {
    if (auto run = CurrentRun()) {
        ReleaseOnReaper(run->CutShort());
    }
}

void SPlayback::SetFrameHook(std::function<void(int64_t)> hook) {
    std::lock_guard lock(m_mutex);
    m_fnHook = std::move(hook);
}

void SPlayback::MeasureFrames() {
    std::lock_guard lock(m_mutex);
    if (!m_bClosed && !m_pStats) {
        m_pStats =
            std::make_unique<SStatsTask>(m_strPath, m_bKeepIndex, SEventTag{m_nId, 0}, m_pPort);
    }
}

void SPlayback::Close() {
    m_pCancel->store(true);
    std::shared_ptr<SFrameSource> source;
    std::shared_ptr<SRun> run;
    std::unique_ptr<SStatsTask> stats;
    {
        std::lock_guard lock(m_mutex);
        m_bClosed = true;
        source = std::move(m_pSource);
        run = std::move(m_pRun);
        stats = std::move(m_pStats);
    }
    if (stats) {
        stats->Stop();  // returns at once
    }
    if (run) {
        ReleaseOnReaper(run->CutShort());
    }
    if (source) {
        // Returns at once: reads are interrupted, the streaming thread goes to the reaper,
        // and what the source holds (its decoder, its file) is freed there.
        source->Close();
        SReaper::Instance().Post([source = std::move(source)]() mutable { source.reset(); });
    }
}
