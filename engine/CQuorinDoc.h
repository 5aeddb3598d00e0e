// The analysis of the one open video file: the frame source graph built for it, the
// stream's format and timing, the analysis state and processing mode, and the outputs
// of a conversion run. Front ends attach their SAnalysisHost, route the commands of
// AnalysisIds.h to it and call OnAnalysisCompleted when the host serves a posted
// completion.
//
// Threads: commands run on the UI thread; frames arrive on the graph's streaming
// thread (ProcessFrame), which at the end of a conversion run also switches the mode
// off and builds the next graph; completion watchers wait on their own threads. The
// fields below that more than one thread touches are atomics, or are guarded by
// m_graphLock, which is never held across a graph call, a message box or a post.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AnalysisIds.h"
#include "SAnalysisHost.h"
#include "SFrameEvent.h"
#include "SGraphCallback.h"
#include "SVideoProcessAdapter.h"
#include "graph/FilterGraph.h"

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
    // (StatePausePending on success, StateIdle with no graph held on failure).
    void BuildGraph();
    void StartCompletionWatcher();

    // The frame callback's work (streaming thread). Returns S_OK.
    HRESULT ProcessFrame(double sampleTime, uint8_t* buffer, int32_t length);
    // Lets the host serve pending work, at most every 2000 ms.
    void PumpPendingMessages();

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

    std::atomic<SAnalysisHost*> m_pView{nullptr};  // the first view, taken by PrepareAnalysis
    SFrameEvent m_hFrameEvent;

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

    std::atomic<int32_t> m_nState{StateNoFile};
    std::atomic<int32_t> m_nMode{ModeNone};
    std::atomic<int32_t> m_nProcessed{0};
    // The writer of the running AVI run (owned by the run's outputs), null otherwise.
    std::atomic<SAviWriter*> m_pAviWriter{nullptr};

    // Stream timing, written by every build before its graph runs.
    std::atomic<int64_t> m_llDuration{0};    // 100 ns units
    std::atomic<int64_t> m_llFrameTime{0};   // 100 ns units
    std::atomic<int64_t> m_llFrameCount{0};  // the last frame has index m_llFrameCount - 1
    // Frames per second; positive when positions are frame indexes, negative (the rate
    // negated) when they are times in 100 ns units.
    std::atomic<double> m_dFrameRate{0.0};
    std::atomic<int64_t> m_llCurrentFrame{0};  // index of the frame last delivered
    SBitmapInfoHeader m_bih{};                 // guarded by m_graphLock: use GetFrameHeader
    std::atomic<bool> m_bMxf{false};

    std::string m_strPathName;  // set by OnOpenDocument on the UI thread
    std::string m_strTitle;     // the file name without its folder

private:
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

    void ToggleMode(int32_t mode, bool bResetCounter);
    void SwitchModeOff(int32_t mode);
    // Takes the outputs of the current run (null when none) so that nothing writes into
    // them any more; the writer is closed and the accumulator freed when the last user
    // lets them go.
    std::shared_ptr<SRunOutputs> DetachOutputs();
    std::shared_ptr<SRunOutputs> OutputsFor(int32_t mode);
    // Ends a conversion run: report, close the writer, switch the mode off.
    void EndConversionRun(int32_t mode, const std::string& failure);
    void DoModeWork(int32_t mode, int64_t index, uint8_t* pixels, const SBitmapInfoHeader& bih);
    void DoSnapshot(int64_t index, uint8_t* pixels, const SBitmapInfoHeader& bih);
    void WriteAverage(SRunOutputs& outputs, const SBitmapInfoHeader& bih, int32_t summed);

    void WatchCompletion(std::shared_ptr<IMediaEvent> event, uint64_t generation,
                         std::shared_ptr<std::atomic<bool>> done);
    void ReapWatchers(bool bAll);

    mutable std::mutex m_graphLock;
    uint64_t m_nGeneration = 0;  // of the graph held; guarded by m_graphLock
    uint64_t m_nLastGeneration = 0;
    SCallbackGate m_gate;
    // One per build; each lives as long as the document, since a released graph may still
    // be about to call it.
    std::vector<std::unique_ptr<SGraphCallback>> m_callbacks;

    std::mutex m_outputsLock;
    std::shared_ptr<SRunOutputs> m_pOutputs;  // guarded by m_outputsLock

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
    };
    std::mutex m_completionLock;
    std::deque<SCompletion> m_completions;

    std::atomic<SAnalysisHost*> m_pAttachedView{nullptr};
    bool m_bModified = false;
};
