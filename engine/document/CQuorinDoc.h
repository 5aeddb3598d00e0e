// The analysis of the one open video file: the frame source installed for it, the
// stream's format and timing, the analysis state and processing mode, and the outputs
// of a conversion run. Front ends attach their SAnalysisHost and route the commands of
// AnalysisIds.h to it; everything the document shows or reports goes through the host.
//
// Threads and ownership (docs/ARCHITECTURE.md has the whole picture):
// - UI thread: every command, OnAnalysisCompleted, OnRunEnded and every build.
//   A build never starts while another is in progress (m_bBuilding), and the update
//   rules enable nothing while one runs.
// - Streaming thread of the installed source: ProcessFrame. It reads the install's run
//   record (immutable), writes m_llCurrentFrame and m_nProcessed, and feeds the run's
//   outputs. At the end of a conversion run it finishes the outputs, shows the message
//   while it waits, cuts its install's delivery and posts "run ended" to the UI thread,
//   which switches the mode off and rebuilds. What a frame does to the document's state
//   or to the source is done under m_graphLock, and only while its install is current.
// - Completion notices come from the source (its streaming thread, or the thread that
//   paused or stopped it): they only queue a completion and post.
// Lock order: m_graphLock, then m_outputsLock and m_completionLock; m_completionLock,
// m_restLock and m_hookLock are leaves. No lock is held across a message box, a wait for
// another thread or a source call that could wait (none does: see SFrameSource).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/document/AnalysisIds.h"
#include "output/AviCodecs.h"
#include "engine/document/SAnalysisHost.h"
#include "engine/document/SCallbackGate.h"
#include "engine/document/SFrameEvent.h"
#include "engine/run/SRunRecord.h"
#include "engine/document/SUiLink.h"
#include "engine/source/SFrameSource.h"

class SAviWriter;
class SDeliveredFrame;
class SRunOutputs;

class CQuorinDoc {
public:
    CQuorinDoc();
    // Closes the source, closes an open AVI file as at the end of a run and frees the
    // accumulator. Frames still in the callback are waited for (serving the host's pending
    // work meanwhile), then the source's threads.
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
    // takes the path and title and sets m_bMxf. Builds nothing: the next build opens the
    // file afresh.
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

    // Installs a source for m_strPathName: the one already open for it (stopped and
    // rewound), or the file opened now. The outcome is in m_nState afterwards
    // (StatePausePending on success, StateIdle with no source held on failure) and goes to
    // the host's BuildEnded. Refused while another build is in progress.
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
    // How the next builds that open the file get its frame index (SFrameSource::Open):
    // Wait unless set. None suits whole-file conversion runs that nothing seeks in (the
    // command line's), which then start at once.
    void SetIndexing(EIndexing indexing) { m_eIndexing = indexing; }
    // Whether the end of a conversion run builds again (the default) or only switches the
    // mode off and leaves the source where the run ended.
    void SetRebuildAfterRun(bool bRebuild) { m_bRebuildAfterRun = bRebuild; }
    // Writes frame as a still, through the same seek as stepping, and stays paused there
    // (UI thread, source paused). The run's end comes as RunEnded with ModeSnapshot.
    void ConvertFrameAt(int64_t frame);
    // The run record of the installed source (null before the first build).
    SRunRecordPtr CurrentRecord() const;
    // Watches the installed source: its completion (or pause) is posted as
    // OnAnalysisCompleted.
    void StartCompletionWatcher();

    // The frame callback's work (streaming thread): a frame processed against record.
    // Its bytes are converted only if something here needs them: the view, the resting
    // frame of a pause, or an output that cannot take the decoded picture.
    void ProcessFrame(double sampleTime, SDeliveredFrame& frame, const SRunRecordPtr& record);
    // Tests: called on the streaming thread inside the callback, after a frame has been
    // shown and before it acts on the run (null: none).
    void SetFrameHook(std::function<void(int64_t index)> hook);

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
    // The open file's frame index is still being read: the frame count grows.
    bool IsIndexing() const { return m_bIndexing.load(); }
    double GetFrameRate() const { return m_dFrameRate.load(); }
    int64_t GetCurrentFrame() const { return m_llCurrentFrame.load(); }
    int64_t GetStepTarget() const { return m_llStepTarget.load(); }
    bool IsMxf() const { return m_bMxf.load(); }
    // The open file and its name without the folder (UI thread).
    const std::string& GetPathName() const { return m_strPathName; }
    const std::string& GetTitle() const { return m_strTitle; }
    // The display timer's tick: the next frame delivered is shown.
    void SetFrameEvent() { m_hFrameEvent.Set(); }

    // The frame header of the installed source.
    SBitmapInfoHeader GetFrameHeader() const;
    // True while a frame of the current source is in the frame callback.
    bool FrameInProgress() { return m_gate.InFlight() > 0; }
    // True when the document holds a source.
    bool HasGraph() const;

    // Index of a frame from its sample time (seconds) and the frame time (100 ns).
    static int64_t FrameIndexFromTime(double sampleTime, int64_t frameTime);
    // The position SeekToFrame passes to the source for a frame index.
    static int64_t SeekPosition(int64_t frame, double frameRate, int64_t duration,
                                int64_t frameCount);

private:
    // The first view: written by PrepareAnalysis (UI thread), read on any thread.
    std::atomic<SAnalysisHost*> m_pView{nullptr};
    // Set by the display timer and every build (UI thread), taken by the streaming thread.
    SFrameEvent m_hFrameEvent;

    // Written on the UI thread; the streaming thread writes them only for a snapshot (the
    // mode back to none, the pause) and reads them for every frame.
    std::atomic<int32_t> m_nState{StateNoFile};
    std::atomic<int32_t> m_nMode{ModeNone};
    // Streaming thread while a run lasts; reset by commands on the UI thread between runs.
    std::atomic<int32_t> m_nProcessed{0};
    // The writer of the running AVI run (owned by the run's outputs), null otherwise;
    // written under m_outputsLock by the streaming thread and whoever ends the run.
    std::atomic<SAviWriter*> m_pAviWriter{nullptr};

    // Stream timing, written by every build (UI thread) before its source runs, for the
    // commands; the frames of an install go by the copies in its run record.
    std::atomic<int64_t> m_llDuration{0};    // 100 ns units
    std::atomic<int64_t> m_llFrameTime{0};   // 100 ns units
    std::atomic<int64_t> m_llFrameCount{0};  // the last frame has index m_llFrameCount - 1
    // Frames per second; positive when positions are frame indexes, negative (the rate
    // negated) when they are times in 100 ns units.
    std::atomic<double> m_dFrameRate{0.0};
    // Index of the frame last delivered: written by the streaming thread (and reset by
    // every build).
    std::atomic<int64_t> m_llCurrentFrame{0};
    // The frame the latest seek of a paused source asked for, until it arrives (-1: none):
    // written by the seek (UI thread), cleared by the streaming thread when it comes.
    std::atomic<int64_t> m_llStepTarget{-1};
    SBitmapInfoHeader m_bih{};        // written by every build; guarded by m_graphLock
    std::atomic<bool> m_bMxf{false};  // written by OnOpenDocument (UI thread)

    // UI thread only. The streaming thread reads the copies in its graph's run record.
    std::string m_strPathName;  // set by OnOpenDocument
    std::string m_strTitle;     // the file name without its folder

    enum class EBuildWatcher { Start, LeaveToCaller };

    bool BuildGraph(EBuildWatcher watcher);
    // Builds and runs at once, watching the run rather than the build's pause.
    void BuildAndRun();
    // The source kept for m_strPathName, stopped and rewound, or the file opened now (null
    // with *result saying why).
    std::shared_ptr<SFrameSource> SourceForBuild(SSourceResult* result);
    // Makes source (null: none) the installed one, delivering for generation; a source
    // replaced by another is closed.
    void InstallGraph(std::shared_ptr<SFrameSource> source, SRunRecordPtr record,
                      const SBitmapInfoHeader& header, uint64_t generation);
    SAnalysisHost* Host() const;
    std::shared_ptr<SFrameSource> Source() const;
    uint64_t CurrentGeneration() const;
    // The source's callback: the frame goes to ProcessFrame while its install is current.
    void DeliverFrame(uint64_t generation, const SRunRecordPtr& record, double sampleTime,
                      SDeliveredFrame& frame);
    // Runs fn(installed source) under m_graphLock when the frame being processed on this
    // thread belongs to the installed source (or comes from none); false otherwise. What a
    // frame does to the source or to the document's state goes through here, so that a
    // frame of a replaced install never acts on the new one.
    bool ForCurrentFrame(const std::function<void(const std::shared_ptr<SFrameSource>&)>& fn);
    // Watches source for generation (no lock taken: callable under m_graphLock).
    void WatchSource(const std::shared_ptr<SFrameSource>& source, uint64_t generation);
    // While the source's index is read: the count, the slider and the percentage shown
    // follow it (on the UI thread).
    void WatchIndexing(const std::shared_ptr<SFrameSource>& source);
    void OnIndexGrown();
    std::atomic<bool> m_bIndexing{false};
    void NoteCompletion(uint64_t generation, ESourceEnd end, uint64_t watch);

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
    // Rebuild after a conversion run ends (the window rests on the first frame;
    // the command line has nothing more to do with it).
    std::atomic<bool> m_bRebuildAfterRun{true};
    // Ends a conversion run: report, close the writer, switch the mode off.
    std::shared_ptr<SRunOutputs> OutputsFor(int32_t mode, const SRunRecordPtr& record);
    // Ends a conversion run (any thread): its source delivers nothing more, the outputs are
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
    // The host's compression choice, for the AVI file of a run.
    SCompressionChooser RunChooser() const;
    void View(std::function<void(SAnalysisHost&)> fn) const {
        SUiLink::NowOrQueue(Host(), std::move(fn));
    }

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
    std::string m_strOutputFolder;            // UI thread only
    EIndexing m_eIndexing = EIndexing::Wait;  // UI thread only

    mutable std::mutex m_graphLock;
    std::shared_ptr<SFrameSource> m_pSource;  // installed; guarded by m_graphLock
    SRunRecordPtr m_pRecord;                  // of the install; guarded by m_graphLock
    uint64_t m_nGeneration = 0;               // of the install; guarded by m_graphLock
    uint64_t m_nLastGeneration = 0;
    bool m_bOpenAfresh = true;  // UI thread: the next build opens the file, keeps nothing
    SCallbackGate m_gate;
    // The generation whose frames the view shows; shared with the posted pictures and
    // positions, which check it when served (they may outlive the document).
    std::shared_ptr<std::atomic<uint64_t>> m_pViewGeneration =
        std::make_shared<std::atomic<uint64_t>>(0);

    std::mutex m_hookLock;  // a leaf: guards m_fnFrameHook
    std::function<void(int64_t)> m_fnFrameHook;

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

    // What each posted completion command saw: the install it watched and how the watch
    // ended (oldest first; the host serves the posts in order).
    struct SCompletion {
        uint64_t m_nGeneration;
        ESourceEnd m_eEnd;
        uint64_t m_nWatch;  // which watch saw it (see m_nLatestWatch)
    };
    // Counts the watches started. Only the latest one watches the source's present
    // state: an older one may report a pause the source has since left.
    std::atomic<uint64_t> m_nLatestWatch{0};
    std::mutex m_completionLock;
    std::deque<SCompletion> m_completions;

    std::atomic<SAnalysisHost*> m_pAttachedView{nullptr};
    bool m_bModified = false;
};
