// What the analysis document needs of whoever shows it. The desktop program implements
// it with wxWidgets, the command-line tool headless, tests by recording.
//
// The seam is small on purpose: which thread is the UI thread, a way to post work to it,
// the view operations, message boxes, the compression choice, and two structured results
// (a build ended, a run ended). Every call that is not marked "any thread" is made by the
// document, on the UI thread; the playback's threads reach it only through PostToUi.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "output/AviCodecs.h"
#include "engine/run/RunResult.h"
#include "engine/run/SRunRecord.h"
#include "engine/stats/FrameStats.h"
#include "output/SPicture.h"

class SAnalysisHost {
public:
    virtual ~SAnalysisHost() = default;

    // Any thread: true on the thread that runs the UI.
    virtual bool IsUiThread() const = 0;
    // Any thread: runs fn later on the UI thread, after everything posted before it.
    // Work still queued when the host shuts down is dropped.
    virtual void PostToUi(std::function<void()> fn) = 0;

    // View operations.
    // Empties the picture box and repaints the view at once.
    virtual void ClearPicture() = 0;
    // Slider to 0, picture emptied, idle status text.
    virtual void ResetDisplay() = 0;
    // The file named title is being opened (which may take long: a network share, a disk
    // waking up); the next ResetDisplay ends it.
    virtual void ShowOpening(const std::string& title) { (void)title; }
    // The picture box takes the format of the frames and drops the frame it held.
    virtual void SetPictureFormat(const SPictureFormat& format) = 0;
    // Slider range 0..maximum (no redraw), a tick at every position.
    virtual void SetSliderRange(int32_t maximum) = 0;
    virtual void EnableSlider(bool enable) = 0;
    // Display timer 1 with this interval (replacing an earlier one); every tick sets the
    // document's frame event.
    virtual void SetDisplayTimer(uint32_t intervalMs) = 0;
    // A frame to paint (the host copies what it keeps) and the index it names.
    virtual void ShowFramePixels(const SPicture& picture) = 0;
    virtual void ShowFramePosition(int32_t frameIndex) = 0;
    // The facts of the frame whose position was shown last.
    virtual void ShowFrameFacts(const SFrameFacts& facts) { (void)facts; }
    // False for a host that shows no pictures: no frame is converted or copied for it.
    virtual bool ShowsPictures() const { return true; }
    // Any thread: true for a host that must never wait for a file's frame index (a window):
    // the index is read in the background while the first frames are shown.
    virtual bool IndexesInBackground() const { return false; }
    // How far the frame index of the open file has been read (0 to 100); -1: it is complete.
    virtual void ShowIndexing(int percent) { (void)percent; }
    // True for a host that shows the statistics of every frame (a window's timeline and
    // plots): they are measured in the background once a file is open.
    virtual bool MeasuresFrames() const { return false; }
    // The open file's frame statistics have grown (rows: all so far, in frame order) or are
    // complete (bDone). They go with the file: ShowOpening starts afresh.
    virtual void ShowFrameStats(const std::vector<SFrameStats>& rows, bool bDone) {
        (void)rows;
        (void)bDone;
    }

    // Structured results, beside the message boxes that tell the user the same.
    // A build has ended: ok, or the reason it failed (the text shown to the user).
    virtual void BuildEnded(bool bOk, const std::string& reason) {
        (void)bOk;
        (void)reason;
    }
    // A snapshot or conversion run has ended.
    virtual void RunEnded(const SRunResult& result) { (void)result; }

    // Shows a message and returns when the user has closed it.
    virtual void MessageBox(const std::string& text, EMessageKind kind) = 0;
    // A message about a run whose outputs record names (a host may name them beside the
    // text). bWait: as MessageBox; otherwise the message is shown beside the window, which
    // stays usable, and the call returns at once.
    virtual void ShowRunMessage(const std::string& text, EMessageKind kind,
                                const SRunRecord& record, bool bWait) {
        (void)record;
        (void)bWait;
        MessageBox(text, kind);
    }

    // Any thread (the one writing the first frame of an AVI file): asks for the file's
    // compression. Returns false when the user cancelled; the options are used as left.
    // Without an answer of its own the host leaves the frames uncompressed.
    virtual bool ChooseCompression(const std::vector<SAviCodecInfo>& codecs, int width, int height,
                                   SCompressOptions& options) {
        (void)codecs;
        (void)width;
        (void)height;
        options = SCompressOptions{};
        return false;
    }
};
