// The open video file of the document and the run its frames go to: the frame source (with
// its decode-ahead, streaming and index threads) and the run installed on it (SRun). It is
// opened on a thread of its own, which the document never waits for: a file that blocks
// when opened (a stalled network share, a sleeping disk, a FIFO without a writer) leaves
// the window answering, and a thread stuck in the kernel is left to the process's exit.
//
// It tells the document what happened only through events posted to its port (SRunPort),
// tagged with the playback's id and the run's: Opened or OpenFailed, then frames, the ends
// of watches, index growth, snapshots and the ends of runs.
//
// Every method is called on the UI thread and returns at once: what takes time (completing
// or dropping the outputs of a run cut short, freeing a closed source) goes to the reaper.
// The lock guards the source and run pointers only, and is a leaf.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/run/SRun.h"
#include "engine/run/SRunPort.h"
#include "engine/run/SStatsTask.h"
#include "engine/source/SFrameSource.h"

class SPlayback : public std::enable_shared_from_this<SPlayback> {
public:
    // Starts opening path on a thread of its own, which then posts SOpened or SOpenFailed
    // tagged with id. options.m_pCancel is the playback's own.
    static std::shared_ptr<SPlayback> Open(const std::string& path, SOpenOptions options,
                                           uint64_t id, std::shared_ptr<SRunPort> port);
    ~SPlayback();
    SPlayback(const SPlayback&) = delete;
    SPlayback& operator=(const SPlayback&) = delete;

    uint64_t Id() const { return m_nId; }
    const std::string& Path() const { return m_strPath; }
    // The opened source: null until SOpened is posted, and after a failed open or Close.
    std::shared_ptr<SFrameSource> Source() const;

    // Frames go to a new run from now on, processed against record and tagged run; the run
    // before is cut short (SRun::CutShort). The source stays where it is.
    void Install(uint64_t run, SRunRecordPtr record);
    // The source's own controls, keeping the run's picture right. bPaced: the frames are
    // delivered at their own times, as a player shows them (SRun::SetPaced), else as fast
    // as they decode.
    void Run(bool bPaced = false);
    void Pause();
    void Stop();
    void Rewind();
    SSourceResult SeekFrame(int64_t frame);
    SSourceResult SeekTime(int64_t time);
    // How the source's present wait ends is posted as SStreamEnded(watch) for the run.
    void Watch(uint64_t watch);
    // The display timer's tick, and the picture a pause rests on (see SRun).
    void ShowNextFrame();
    void ShowRestFrame();
    void ArmSnapshot(const SSnapshotRequest& request);
    // The stream ended before the run's last frame: the run ends as at that frame, on the
    // reaper.
    void EndRunAfterStream();
    // The run's outputs are cut short, completed or dropped on the reaper.
    void CutShort();
    // Tests: every run installed from now on calls hook with each frame's index on the
    // streaming thread (SRun::SetFrameHook).
    void SetFrameHook(std::function<void(int64_t)> hook);
    // Measures every frame of the file in the background (SStatsTask), once; its rows and
    // end are posted tagged with the playback.
    void MeasureFrames();
    // Ends it all: the run is cut short, the source closed (its reads interrupted, its
    // threads joined on the reaper), an open in progress and the measuring called off.
    void Close();

private:
    SPlayback(const std::string& path, bool keepIndex, uint64_t id, std::shared_ptr<SRunPort> port);
    // The opening thread's work.
    void OpenFile(const SOpenOptions& options);
    std::shared_ptr<SRun> CurrentRun() const;
    // The run's outputs, let go of on the reaper.
    static void ReleaseOnReaper(std::shared_ptr<SRunOutputs> outputs);

    const std::string m_strPath;
    const bool m_bKeepIndex;  // as it was opened (SOpenOptions): the measuring keeps alike
    const uint64_t m_nId;
    const std::shared_ptr<SRunPort> m_pPort;
    const std::shared_ptr<std::atomic<bool>> m_pCancel = std::make_shared<std::atomic<bool>>(false);

    mutable std::mutex m_mutex;  // a leaf: guards what follows
    std::shared_ptr<SFrameSource> m_pSource;
    std::shared_ptr<SRun> m_pRun;
    std::function<void(int64_t)> m_fnHook;
    std::unique_ptr<SStatsTask> m_pStats;
    bool m_bClosed = false;
};
