// The analysis of the one open video file: the playback of that file, the stream's format
// and timing, the analysis state and processing mode. Front ends attach their
// SAnalysisHost and route the commands of AnalysisIds.h to it; everything the document
// shows or reports goes through the host.
//
// The document lives on the UI thread alone: every command, every build and every event
// runs there, and nothing here is touched by another thread. The playback (SPlayback)
// opens the file, decodes, feeds a conversion's outputs and ends them on threads of its
// own, and tells the document what happened only through events (engine/run/RunEvents.h)
// posted to the UI thread by the port (SDocPort); OnRunEvent serves them, dropping those
// of a playback or run that is no longer current (ServesEvent).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/document/AnalysisIds.h"
#include "engine/document/SAnalysisHost.h"
#include "engine/run/RunEvents.h"
#include "engine/run/SRunRecord.h"
#include "engine/source/SFrameSource.h"

class SDocPort;
class SPlayback;

class CQuorinDoc {
public:
    CQuorinDoc();
    // Closes the open file: its run is cut short and everything it holds ends on the
    // reaper. Waits for nothing.
    ~CQuorinDoc();
    CQuorinDoc(const CQuorinDoc&) = delete;
    CQuorinDoc& operator=(const CQuorinDoc&) = delete;
    // Tests set the state, mode and timing directly, for cases no file gives.
    friend class SDocTestAccess;

    // The host that shows this document; PrepareAnalysis takes it as m_pView.
    void AttachView(SAnalysisHost* host);

    bool OnNewDocument() { return true; }
    // Takes the path and title and sets m_bMxf. The previous file is closed: its run is cut
    // short, and a conversion mode goes off. Reads nothing: the next build opens the file,
    // off the UI thread. False (nothing changed) for an empty path.
    bool OnOpenDocument(const std::string& path);
    // The document stores nothing of its own, in either direction.
    void Serialize(bool bStoring) { (void)bStoring; }
    bool IsModified() const { return m_bModified; }
    void SetModifiedFlag(bool bModified = true) { m_bModified = bModified; }

    // Commands.
    void PrepareAnalysis();
    void OnAnalysisStart();
    void OnAnalysisPause();
    void OnAnalysisStop();
    // Plays from the frame shown at the file's own rate, each frame at its time (from the
    // first frame when the last one is shown); pauses what runs. Start runs flat out.
    void OnAnalysisPlay();
    // Writes the frame shown as a still, named by its index, and rests there: paused, at
    // once; running, on the frame the pause comes to rest on.
    void OnConvertFrame();
    void OnConvertSequence();
    void OnConvertAvi();
    void OnAverageSequence();
    void OnFramePrev();
    void OnFrameNext();
    void SeekToFrame(int64_t frame);
    // The completion command: how a watch on the source ended, and whether it is the
    // watch that counts now (see SStreamEnded). Without arguments: a pause, current.
    void OnAnalysisCompleted(ESourceEnd end = ESourceEnd::Held, bool bLatestWatch = true);

    // Runs the handler of a command id; false for an id the document does not handle.
    // The handler runs whatever its update rule says.
    bool OnCommand(int32_t commandId);
    // The update rule of a command id: enabled, and the check mark to set.
    SCommandState GetCommandState(int32_t commandId) const;

    // Installs a new run on the open file: the file already open for m_strPathName
    // (stopped and rewound), or the file opened now. Reusing the open file, the build ends
    // at once in StatePausePending; opening it, the build goes on when the playback has
    // opened it (StateIdle and nothing enabled meanwhile). Either way its outcome goes to
    // the host's BuildEnded. Refused while another build is in progress.
    void BuildGraph();
    bool IsBuilding() const { return m_eBuilding != EAfterBuild::None; }
    // A file is being opened (a build waits for it).
    bool IsOpening() const { return m_nOpening != 0; }

    // Which frames the next conversion runs write, and where (taken by the next build into
    // its run record). An empty folder: next to the video, the average in the working folder.
    void SetRunSelection(const SFrameSelection& selection) { m_selection = selection; }
    // How hard the PNG stills of the next runs (and snapshots) are compressed.
    void SetStillCompression(EPngCompression compression) { m_eStillCompression = compression; }
    // The stills' file format (and JPEG quality) for snapshots and sequences; PNG unless set.
    void SetStillFormat(const SStillFormat& format) { m_stillFormat = format; }
    void SetOutputFolder(const std::string& folder) { m_strOutputFolder = folder; }
    // How the next opens open the file (SFrameSource::Open): the orientation rule, the kept
    // index, the frame cache's budget, and how the frame index is got: Wait unless set; a
    // host that indexes in the background overrides it. EIndexing::None suits whole-file
    // conversion runs that nothing seeks in (the command line's), which then start at once.
    void SetOpenOptions(const SOpenOptions& options) { m_openOptions = options; }
    const SOpenOptions& GetOpenOptions() const { return m_openOptions; }
    // Whether the end of a conversion run builds again (the default) or only switches the
    // mode off and leaves the source where the run ended.
    void SetRebuildAfterRun(bool bRebuild) { m_bRebuildAfterRun = bRebuild; }
    // Writes frame as a still, through the same seek as stepping, and stays paused there
    // (source paused). The run's end comes as RunEnded with ModeSnapshot.
    void ConvertFrameAt(int64_t frame);
    // The run record of the latest build (null before the first).
    const SRunRecordPtr& CurrentRecord() const { return m_pRecord; }
    // Watches the source: its completion (or pause) comes back as OnAnalysisCompleted.
    void StartCompletionWatcher();

    // An event of a playback, served on the UI thread (SDocPort). Events of a playback or
    // a run that is no longer current are dropped here.
    void OnRunEvent(const SEventTag& tag, const SRunEvent& event);
    // Tests: called on the streaming thread with the index of every frame of the runs
    // installed from now on, after the frame has been posted and before it acts on the run
    // (null: none).
    void SetFrameHook(std::function<void(int64_t index)> hook);

    // What the front ends read.
    int32_t GetState() const { return m_nState; }
    int32_t GetMode() const { return m_nMode; }
    // Frames the running conversion has handed to its outputs, as last reported.
    int32_t GetProcessed() const { return m_nProcessed; }
    // The stream's timing as the latest build found it (see the fields).
    int64_t GetDuration() const { return m_llDuration; }
    int64_t GetFrameTime() const { return m_llFrameTime; }
    int64_t GetFrameCount() const { return m_llFrameCount; }
    // The open file's frame index is still being read: the frame count grows.
    bool IsIndexing() const { return m_bIndexing; }
    double GetFrameRate() const { return m_dFrameRate; }
    int64_t GetCurrentFrame() const { return m_llCurrentFrame; }
    int64_t GetStepTarget() const { return m_llStepTarget; }
    // The source runs at the file's own rate (OnAnalysisPlay), or would on Resume.
    bool IsPaced() const { return m_bPaced; }
    // The nearest key frame after frame (bForward) or before it, as the index has them so
    // far; -1 when there is none that way, or no index.
    int64_t KeyFrameFrom(int64_t frame, bool bForward) const;
    bool IsMxf() const { return m_bMxf; }
    // The open file and its name without the folder.
    const std::string& GetPathName() const { return m_strPathName; }
    const std::string& GetTitle() const { return m_strTitle; }
    // The display timer's tick: the next frame delivered is shown.
    void SetFrameEvent();
    // The pictures of the latest build: their size and layout.
    const SPictureFormat& GetPictureFormat() const { return m_format; }
    // True when the document holds an open file.
    bool HasSource() const;
    // The open file's frame index as read so far (null: none, or no file open).
    std::shared_ptr<const SFrameIndex> GetFrameIndex() const;
    // The statistics of the open file's frames measured so far, in frame order (a host that
    // asks for them, SAnalysisHost::MeasuresFrames, gets them measured in the background),
    // what their rows share, and whether every frame is in.
    const std::vector<SFrameStats>& GetFrameStats() const { return m_stats; }
    const SStatsStream& GetStatsStream() const { return m_statsStream; }
    bool FrameStatsDone() const { return m_bStatsDone; }

    // The open file's start timecode (none held when no file is open) and its facts
    // (empty when none is open), with the frame count as the index has it now.
    SFileTimecode Timecode() const;
    SFactRows FileFacts() const;

    // The position SeekToFrame passes to the source for a frame index.
    static int64_t SeekPosition(int64_t frame, double frameRate, int64_t duration,
                                int64_t frameCount);

private:
    // What follows a build once the file is in place (the file may still be opening).
    enum class EAfterBuild {
        None,    // no build in progress
        Watch,   // BuildGraph: the completion watcher; the analysis rests paused
        Rest,    // PrepareAnalysis: StatePaused at once
        RunNow,  // Start, a mode switched on: the run starts (BuildAndRun)
    };

    SAnalysisHost* Host() const { return m_pView != nullptr ? m_pView : m_pAttachedView; }
    // Starts a build; its end comes from CompleteBuild or FailBuild.
    void StartBuild(EAfterBuild after);
    // The build once the open file is there: timing, run record, view, the new run.
    void CompleteBuild();
    void FailBuild(const std::string& message);
    // Builds and runs at once, watching the run rather than the build's pause.
    void BuildAndRun();
    // Closes the open file (its run cut short) and forgets it.
    void ClosePlayback();
    // The file as it was before any file was opened: no title, no mode, no count.
    void ForgetFile();

    // Whether an event of tag is for this document now (the one place stale work is dropped).
    bool ServesEvent(const SEventTag& tag, const SRunEvent& event) const;
    void OnOpened();
    void OnFrameShown(const SFrameShown& shown);
    void OnIndexGrown();
    void OnSnapshotTaken(const SSnapshotTaken& taken);
    // The frames' statistics (StreamStats.cpp): started once the file is open, grown by
    // each batch of rows, forgotten with the file.
    void StartFrameStats();
    void OnStatsRows(const SStatsRows& rows);
    void OnStatsEnded(const SStatsEnded& ended);
    void ForgetFrameStats();
    // A conversion run has ended: its messages, then the mode off and the next build.
    void OnRunEnded(const SRunEnded& ended);

    // Where a step of delta frames goes: from the frame still on its way, else the shown one.
    int64_t StepTarget(int64_t delta) const;
    void ToggleMode(int32_t mode, bool bResetCounter);
    // The display timer's interval: one tick a frame while playing at the file's rate.
    uint32_t DisplayInterval() const;
    void SwitchModeOff(int32_t mode);
    void ShowMessage(const std::string& text, EMessageKind kind);
    // A message about the run of record; see SAnalysisHost::ShowRunMessage.
    void ShowRunMessage(const std::string& text, EMessageKind kind, const SRunRecordPtr& record,
                        bool bWait);

    // The first view, written by PrepareAnalysis.
    SAnalysisHost* m_pView = nullptr;
    SAnalysisHost* m_pAttachedView = nullptr;
    std::shared_ptr<SDocPort> m_pPort;

    int32_t m_nState = StateNoFile;
    int32_t m_nMode = ModeNone;
    // Frames handed to the outputs by the current conversion run, as its frames report.
    int32_t m_nProcessed = 0;
    // Stream timing, written by every build (and by the index as it grows).
    int64_t m_llDuration = 0;    // 100 ns units
    int64_t m_llFrameTime = 0;   // 100 ns units
    int64_t m_llFrameCount = 0;  // the last frame has index m_llFrameCount - 1
    // Frames per second; positive when positions are frame indexes, negative (the rate
    // negated) when they are times in 100 ns units.
    double m_dFrameRate = 0.0;
    // Index of the frame last delivered, as its event told it.
    int64_t m_llCurrentFrame = 0;
    // The frame the latest seek of a paused source asked for, until it arrives (-1: none).
    int64_t m_llStepTarget = -1;
    // Running (or resuming) at the file's own rate rather than flat out.
    bool m_bPaced = false;
    // The frame shown when a conversion mode went on: the build that switches it off rests
    // there, not on the first frame (-1: none).
    int64_t m_llResumeFrame = -1;
    // The next build rests on this frame rather than the first (-1: the first).
    int64_t m_llRestAt = -1;
    // A snapshot asked for while running: written once the pause comes to rest.
    bool m_bSnapshotOnRest = false;
    SPictureFormat m_format;
    bool m_bMxf = false;
    bool m_bIndexing = false;
    std::string m_strPathName;
    std::string m_strTitle;

    // The open file (null: none), and the ids that tag the events the document serves:
    // the playback's, the current run's (0 while none is installed) and the open a build
    // waits for (0: none).
    std::shared_ptr<SPlayback> m_pPlayback;
    uint64_t m_nLastId = 0;
    uint64_t m_nRun = 0;
    uint64_t m_nOpening = 0;
    SRunRecordPtr m_pRecord;
    EAfterBuild m_eBuilding = EAfterBuild::None;
    bool m_bOpenAfresh = true;  // the next build opens the file, keeps nothing
    // Serials of the picture and of the position shown last: an older frame's event that
    // comes later (a resting frame posted beside a frame in flight) changes neither.
    int64_t m_llPictureSerial = 0;
    int64_t m_llPositionSerial = 0;
    // Counts the watches started: while running or pausing only the latest one watches the
    // source's present state (an older one may report a pause the source has since left).
    uint64_t m_nLatestWatch = 0;
    // The snapshot asked for while ModeSnapshot is pending: a run installed meanwhile takes
    // it over.
    SSnapshotRequest m_snapshot;
    bool m_bRebuildAfterRun = true;
    std::function<void(int64_t)> m_fnFrameHook;
    std::vector<SFrameStats> m_stats;
    SStatsStream m_statsStream;
    bool m_bStatsDone = false;

    SFrameSelection m_selection;
    EPngCompression m_eStillCompression = EPngCompression::Default;
    SStillFormat m_stillFormat;
    std::string m_strOutputFolder;
    SOpenOptions m_openOptions;
    bool m_bModified = false;
};
