// The analysis of the one open video file: the frame source graph built for it, the
// stream's format and timing, the analysis state and processing mode, and the outputs
// of a conversion run. Front ends attach their SAnalysisHost and route the commands of
// AnalysisIds.h to it; everything the document shows or reports goes through the host.
//
// Threads and ownership (docs/ARCHITECTURE.md has the whole picture):
// - UI thread: every command, OnAnalysisCompleted, OnRunEnded and every graph build.
//   A build never starts while another is in progress (m_bBuilding), and the update
//   rules enable nothing while one runs.
// - Streaming thread of the installed graph: ProcessFrame. It reads the graph's run
//   record (immutable), writes m_llCurrentFrame and m_nProcessed, and feeds the run's
//   outputs. At the end of a conversion run it finishes the outputs, shows the message
//   while it waits, cuts its graph's delivery and posts "run ended" to the UI thread,
//   which switches the mode off and rebuilds.
// - Completion watchers: one thread per wait; they only queue a completion and post.
// Lock order: m_graphLock, then m_outputsLock; m_watcherLock, m_completionLock and
// m_restLock are leaves. No lock is held across a graph call, a message box or a post.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/document/AnalysisIds.h"
#include "output/AviCodecs.h"
#include "engine/document/SAnalysisHost.h"
#include "engine/document/SFrameEvent.h"
#include "engine/document/SGraphCallback.h"
#include "engine/run/SRunRecord.h"
#include "engine/document/SUiLink.h"
#include "engine/document/SVideoProcessAdapter.h"
#include "engine/source/FilterGraph.h"

class SAviWriter;
class SRunOutputs;

// When PumpPendingMessages last let the host serve its work (steady clock, ms).
extern std::atomic<uint32_t> g_dwLastPump;

class CQuorinDoc {
public:
    CQuorinDoc();
    // Stops and releases the graph, closes an open AVI file as at the end of a run, frees
    // the accumulator and ends the completion watchers. Frames still in the callback are
    // waited for (serving the host's pending work meanwhile).
    ~CQuorinDoc();
    CQuorinDoc(const CQuorinDoc&) = delete;
    CQuorinDoc& operator=(const CQuorinDoc&) = delete;
    // Tests set the state, mode and timing directly, for cases no file gives.
    friend class SDocTestAccess;

    // The host that shows this document; PrepareAnalysis takes it as m_pView.
    void AttachView(SAnalysisHost* host);

    bool OnNewDocument() { return true; }
    // Checks that the file can be opened for reading (else tells the user why and returns
    // false, leaving everything as it was), ends the previous file's unfinished outputs,
    // takes the path and title and sets m_bMxf. Builds no graph.
    bool OnOpenDocument(const std::string& path);
    // The document stores nothing of its own, in either direction.
    void Serialize(bool bStoring) { (void)bStoring; }
    bool IsModified() const { return m_bModified; }
    void SetModifiedFlag(bool bModified = true) { m_bModified = bModified; }

    // Commands (UI thread).
    void PrepareAnalysis();
    void OnAnalysisStart();
    void OnAnalysisPause();
    void OnAnalysisStop();
    void OnConvertFrame();
    void OnConvertSequence();
    void OnConvertAvi();
    void OnAverageSequence();
    void OnFramePrev();
    void OnFrameNext();
    void SeekToFrame(int64_t frame);
    // The completion command: the host calls it when it serves PostAnalysisCompleted.
    void OnAnalysisCompleted();

    // Runs the handler of a command id; false for an id the document does not handle.
    // The handler runs whatever its update rule says.
    bool OnCommand(int32_t commandId);
    // The update rule of a command id: enabled, and the check mark to set.
    SCommandState GetCommandState(int32_t commandId) const;

    // Builds a new graph for m_strPathName; the outcome is in m_nState afterwards
    // (StatePausePending on success, StateIdle with no graph held on failure) and goes to
    // the host's BuildEnded. Refused (false) while another build is in progress.
    void BuildGraph();
    bool IsBuilding() const { return m_bBuilding.load(); }

    // Which frames the next conversion runs write, and where (UI thread; taken by the next
    // build into its run record). An empty folder: next to the video, the average in the
    // working folder.
    void SetRunSelection(const SFrameSelection& selection);
    // How hard the PNG stills of the next runs (and snapshots) are compressed.
    void SetStillCompression(EPngCompression compression);
    // The stills' file format (and JPEG quality) for snapshots and sequences; PNG unless set.
    void SetStillFormat(const SStillFormat& format);
    void SetOutputFolder(const std::string& folder);
    // Whether the end of a conversion run builds the graph again (the default) or only
    // switches the mode off and leaves the graph where the run ended.
    void SetRebuildAfterRun(bool bRebuild) { m_bRebuildAfterRun = bRebuild; }
    // Writes frame as a still, through the same seek as stepping, and stays paused there
    // (UI thread, graph paused). The run's end comes as RunEnded with ModeSnapshot.
    void ConvertFrameAt(int64_t frame);
    // The run record of the installed graph (null before the first build).
    SRunRecordPtr CurrentRecord() const;
    void StartCompletionWatcher();

    // The frame callback's work (streaming thread). Returns S_OK.
    HRESULT ProcessFrame(double sampleTime, uint8_t* buffer, int32_t length);
    // The same for a frame whose bytes are converted only if something here needs them:
    // the view, the resting frame of a pause, or an output that cannot take the decoded
    // picture.
    HRESULT ProcessFrame(double sampleTime, SDeliveredFrame& frame);
    // Lets the host serve pending work, at most every 2000 ms.
    void PumpPendingMessages();

    // What the front ends read (any thread unless said otherwise).
    int32_t GetState() const { return m_nState.load(); }
    int32_t GetMode() const { return m_nMode.load(); }
    // Frames the running conversion has handed to its outputs.
    int32_t GetProcessed() const { return m_nProcessed.load(); }
    // The writer of the running AVI run, null otherwise; only to look at.
    const SAviWriter* GetAviWriter() const { return m_pAviWriter.load(); }
    // The stream's timing as the latest build found it (see the fields).
    int64_t GetDuration() const { return m_llDuration.load(); }
    int64_t GetFrameTime() const { return m_llFrameTime.load(); }
    int64_t GetFrameCount() const { return m_llFrameCount.load(); }
    double GetFrameRate() const { return m_dFrameRate.load(); }
    int64_t GetCurrentFrame() const { return m_llCurrentFrame.load(); }
    int64_t GetStepTarget() const { return m_llStepTarget.load(); }
    bool IsMxf() const { return m_bMxf.load(); }
    // The open file and its name without the folder (UI thread).
    const std::string& GetPathName() const { return m_strPathName; }
    const std::string& GetTitle() const { return m_strTitle; }
    // The display timer's tick: the next frame delivered is shown.
    void SetFrameEvent() { m_hFrameEvent.Set(); }

    // The frame header of the current graph.
    SBitmapInfoHeader GetFrameHeader() const;
    // True while a frame of the current graph is in the frame callback.
    bool FrameInProgress() { return m_gate.InFlight() > 0; }
    // True when the document holds a graph (all nine interfaces), false when it holds none.
    bool HasGraph() const;

    // Index of a frame from its sample time (seconds) and the frame time (100 ns).
    static int64_t FrameIndexFromTime(double sampleTime, int64_t frameTime);
    // The position SeekToFrame passes to the graph for a frame index.
    static int64_t SeekPosition(int64_t frame, double frameRate, int64_t duration,
                                int64_t frameCount);

private:
    // The first view: written by PrepareAnalysis (UI thread), read on any thread.
    std::atomic<SAnalysisHost*> m_pView{nullptr};
    // Set by the display timer and every build (UI thread), taken by the streaming thread.
    SFrameEvent m_hFrameEvent;

public:
    // The graph (guarded by m_graphLock; copy a pointer under it, call outside it).
    std::shared_ptr<IGraphBuilder> m_pGraph;
    std::shared_ptr<IBaseFilter> m_pGrabberFilter;
    std::shared_ptr<ISampleGrabber> m_pGrabber;
    std::shared_ptr<IBaseFilter> m_pSource;
    std::shared_ptr<IBaseFilter> m_pNullRenderer;
    std::shared_ptr<IMediaFilter> m_pMediaFilter;
    std::shared_ptr<IMediaControl> m_pControl;
    std::shared_ptr<IMediaEvent> m_pEvent;
    std::shared_ptr<IMediaSeeking> m_pSeeking;

    SVideoProcessAdapter m_adapter;

private:
    // Written on the UI thread; the streaming thread writes them only for a snapshot (the
    // mode back to none, the pause) and reads them for every frame.
    std::atomic<int32_t> m_nState{StateNoFile};
    std::atomic<int32_t> m_nMode{ModeNone};
    // Streaming thread while a run lasts; reset by commands on the UI thread between runs.
    std::atomic<int32_t> m_nProcessed{0};
    // The writer of the running AVI run (owned by the run's outputs), null otherwise;
    // written under m_outputsLock by the streaming thread and whoever ends the run.
    std::atomic<SAviWriter*> m_pAviWriter{nullptr};

    // Stream timing, written by every build (UI thread) before its graph runs, for the
    // commands; the frames of a graph go by the copies in its run record.
    std::atomic<int64_t> m_llDuration{0};    // 100 ns units
    std::atomic<int64_t> m_llFrameTime{0};   // 100 ns units
    std::atomic<int64_t> m_llFrameCount{0};  // the last frame has index m_llFrameCount - 1
    // Frames per second; positive when positions are frame indexes, negative (the rate
    // negated) when they are times in 100 ns units.
    std::atomic<double> m_dFrameRate{0.0};
    // Index of the frame last delivered: written by the streaming thread (and reset by
    // every build).
    std::atomic<int64_t> m_llCurrentFrame{0};
    // The frame the latest seek of a paused graph asked for, until it arrives (-1: none):
    // written by the seek (UI thread), cleared by the streaming thread when it comes.
    std::atomic<int64_t> m_llStepTarget{-1};
    SBitmapInfoHeader m_bih{};        // written by every build; guarded by m_graphLock
    std::atomic<bool> m_bMxf{false};  // written by OnOpenDocument (UI thread)

    // UI thread only. The streaming thread reads the copies in its graph's run record.
    std::string m_strPathName;  // set by OnOpenDocument
    std::string m_strTitle;     // the file name without its folder

    struct SGraphSet;
    enum class EBuildWatcher { Start, LeaveToCaller };

    bool BuildGraph(EBuildWatcher watcher);
    // Builds a graph and runs it at once, watching the run rather than the build's pause.
    void BuildAndRun();
    void InstallGraph(SGraphSet& graph, uint64_t generation);
    SAnalysisHost* Host() const;
    std::shared_ptr<IMediaControl> Control() const;
    std::shared_ptr<IMediaSeeking> Seeking() const;
    uint64_t CurrentGeneration() const;

    // Where a step of delta frames goes: from the frame still on its way, else the shown one.
    int64_t StepTarget(int64_t delta) const;
    void ToggleMode(int32_t mode, bool bResetCounter);
    void SwitchModeOff(int32_t mode);
    // Takes the outputs of the current run (null when none) so that nothing writes into
    // them any more; the writer is closed and the accumulator freed when the last user
    // lets them go. bCutShort: the run ends here, before its end (Stop, another file, the
    // mode switched off or changed); what is kept follows the rule of SRunSink::Finish and
    // the user is told in one message (ReportCutShort).
    std::shared_ptr<SRunOutputs> DetachOutputs(bool bCutShort = false);
    // The message and the result of a run cut short, once its outputs are completed.
    static void ReportCutShort(SAnalysisHost* host, SRunOutputs& outputs, int32_t written);
    // Rebuild the graph after a conversion run ends (the window rests on the first frame;
    // the command line has nothing more to do with it).
    std::atomic<bool> m_bRebuildAfterRun{true};
    // Ends a conversion run: report, close the writer, switch the mode off.
    std::shared_ptr<SRunOutputs> OutputsFor(int32_t mode, const SRunRecordPtr& record);
    // Ends a conversion run (any thread): its graph delivers nothing more, the outputs are
    // completed, the message shown; then OnRunEnded follows on the UI thread.
    // path: the run's file as its record names it (the UI thread may pass m_strPathName).
    void EndConversionRun(int32_t mode, const std::string& failure, const std::string& path);
    // UI thread: switches the mode off, rebuilds, and reports the result to the host.
    void OnRunEnded(int32_t mode, const SRunResult& result);
    void DoSnapshot(const SRunRecord& record, int64_t index, uint8_t* pixels);
    // The resting frame of a paused preview run (ProcessFrame.cpp): the last frame the
    // display gate passed over is kept, and shown when the pause comes to rest on it.
    void KeepRestFrame(const uint8_t* buffer, int32_t length, int64_t index);
    void ForgetRestFrame();
    void ShowRestFrame();
    bool IsPausing() const;
    // The record made from the fields, for a frame that comes from no graph of ours.
    SRunRecordPtr RecordFromFields() const;
    // The host's compression choice, for the AVI file of a run.
    SCompressionChooser RunChooser() const;
    void View(std::function<void(SAnalysisHost&)> fn) const {
        SUiLink::NowOrQueue(Host(), std::move(fn));
    }

    void WatchCompletion(std::shared_ptr<IMediaEvent> event, uint64_t generation, uint64_t watch,
                         std::shared_ptr<std::atomic<bool>> done);
    void ReapWatchers(bool bAll);

    SUiLink m_ui{this};
    std::atomic<bool> m_bBuilding{false};        // a build is in progress (UI thread)
    std::atomic<bool> m_bSnapshotHere{false};    // ConvertFrameAt: the snapshot stays paused
    std::atomic<int64_t> m_llSnapshotFrame{-1};  // ConvertFrameAt: the frame asked for
    std::atomic<bool> m_bRunEnding{false};       // a run's end is on its way to the UI thread
    SFrameSelection m_selection;                 // UI thread only
    EPngCompression m_eStillCompression = EPngCompression::Default;  // UI thread only
    SStillFormat m_stillFormat;                                      // UI thread only
    // The same for a snapshot, which takes the setting of the moment rather than the one
    // its resting graph was built with.
    std::atomic<EStillFormat> m_eSnapshotFormat{EStillFormat::Png};
    std::atomic<int32_t> m_nSnapshotJpegQuality{kDefaultJpegQuality};
    std::string m_strOutputFolder;  // UI thread only

    mutable std::mutex m_graphLock;
    SRunRecordPtr m_pRecord;     // of the graph held; guarded by m_graphLock
    uint64_t m_nGeneration = 0;  // of the graph held; guarded by m_graphLock
    uint64_t m_nLastGeneration = 0;
    SCallbackGate m_gate;
    // One per build; each lives as long as the document, since a released graph may still
    // be about to call it.
    std::vector<std::unique_ptr<SGraphCallback>> m_callbacks;

    std::mutex m_restLock;  // a leaf: guards the kept resting frame below
    std::vector<uint8_t> m_restPixels;
    int64_t m_llRestIndex = -1;  // the kept frame's index; -1: none kept
    uint64_t m_nRestGeneration = 0;
    // Counts the frames the streaming thread has shown or kept (changed under m_restLock).
    // A resting frame posted to the UI thread is shown there only if no frame came after
    // it; shared with the posted work, which may outlive the document.
    std::shared_ptr<std::atomic<uint64_t>> m_pRestSerial =
        std::make_shared<std::atomic<uint64_t>>(0);

    std::mutex m_outputsLock;
    // The running conversion's outputs, guarded by m_outputsLock. The streaming thread
    // writes into its own reference; the end of the run or a command detaches them.
    std::shared_ptr<SRunOutputs> m_pOutputs;

    std::mutex m_watcherLock;
    struct SWatcher {
        std::thread m_thread;
        std::shared_ptr<std::atomic<bool>> m_pDone;
    };
    std::vector<SWatcher> m_watchers;
    // What each posted completion command saw: the graph it waited on and how the wait
    // ended (oldest first; the host serves the posts in order).
    struct SCompletion {
        uint64_t m_nGeneration;
        int32_t m_nEventCode;
        uint64_t m_nWatch;  // which watcher saw it (see m_nLatestWatch)
    };
    // Counts the watchers started. Only the latest one waits on the graph's present
    // state: an older one may report a pause the graph has since left.
    std::atomic<uint64_t> m_nLatestWatch{0};
    std::mutex m_completionLock;
    std::deque<SCompletion> m_completions;

    std::atomic<SAnalysisHost*> m_pAttachedView{nullptr};
    bool m_bModified = false;
};
