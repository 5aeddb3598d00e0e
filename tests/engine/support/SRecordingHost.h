// A host for engine tests. It runs its own "UI thread" that serves, in order, the view
// operations queued from other threads, the frame messages, the completion commands
// (calling the document's OnAnalysisCompleted) and message boxes, as the real hosts do,
// and records all of it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/document/CQuorinDoc.h"
#include "tests/common/TestPictures.h"

struct SHostEvent {
    enum EType {
        ClearPicture,
        ResetDisplay,
        PictureFormat,
        SliderRange,
        EnableSlider,
        DisplayTimer,
        FramePixels,
        FramePosition,
        Message,
    };
    explicit SHostEvent(EType type, int64_t value = 0) : m_nType(type), m_llValue(value) {}
    EType m_nType;
    int64_t m_llValue = 0;  // range, enable flag, interval, bytes of the rows, frame index
    std::string m_strText;  // Message
    EMessageKind m_nKind = EMessageKind::Info;
    int m_nPictureIndex = -1;  // FramePixels: the index the picture carries
};

class SRecordingHost : public SAnalysisHost {
public:
    SRecordingHost();
    ~SRecordingHost() override;

    // The compression choice of AVI runs (none: uncompressed frames, as a host without a
    // dialog answers).
    void SetChooser(SCompressionChooser chooser);
    // Runs fn on the UI thread and waits for it.
    void RunOnUi(const std::function<void()>& fn);
    // Waits until pred holds (checked after every event and every 10 ms); false after a
    // generous limit, so that a fault fails the test instead of hanging it. pred runs on the
    // UI thread, where the document's state may be read.
    bool WaitFor(const std::function<bool()>& pred, int seconds = 60);
    // fn() on the UI thread, and its value.
    template <class F>
    auto OnUi(F fn) -> decltype(fn()) {
        decltype(fn()) value{};
        RunOnUi([&] { value = fn(); });
        return value;
    }

    std::vector<SHostEvent> Events() const;
    std::vector<SHostEvent> Messages() const;
    void ClearEvents();
    // Work items posted to the UI thread and served so far.
    int PostsServed() const;
    // The structured results reported so far.
    std::vector<std::pair<bool, std::string>> Builds() const;
    std::vector<SRunResult> Runs() const;
    // Called on the UI thread at the end of every build, after it is recorded.
    void OnBuild(std::function<void(bool)> hook) { m_buildHook = std::move(hook); }
    // Called on the UI thread with the text of every message box.
    void OnMessage(std::function<void(const std::string&)> hook) { m_messageHook = hook; }

    // The document reads the frame index in the background, as the window does.
    void SetIndexesInBackground(bool background) { m_bBackgroundIndex = background; }
    // The percentage last shown by ShowIndexing (-1: none, or the index complete).
    int Indexing() const { return m_nIndexing.load(); }

    bool IsUiThread() const override { return OnUiThread(); }
    bool IndexesInBackground() const override { return m_bBackgroundIndex.load(); }
    void ShowIndexing(int percent) override { m_nIndexing = percent; }
    void PostToUi(std::function<void()> fn) override;
    void ClearPicture() override;
    void ResetDisplay() override;
    void SetPictureFormat(const SPictureFormat& format) override;
    void SetSliderRange(int32_t maximum) override;
    void EnableSlider(bool enable) override;
    void SetDisplayTimer(uint32_t intervalMs) override;
    void ShowFramePixels(const SPicture& picture) override;
    void ShowFramePosition(int32_t frameIndex) override;
    void BuildEnded(bool bOk, const std::string& reason) override;
    void RunEnded(const SRunResult& result) override;
    void MessageBox(const std::string& text, EMessageKind kind) override;
    bool ChooseCompression(const std::vector<SAviCodecInfo>& codecs, int width, int height,
                           SCompressOptions& options) override;

private:
    bool OnUiThread() const { return std::this_thread::get_id() == m_uiThread.get_id(); }
    void Post(std::function<void()> task);
    void Record(SHostEvent event);
    void Loop();

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_tasks;
    std::vector<SHostEvent> m_events;
    SPictureFormat m_format;
    int m_nPostsServed = 0;
    bool m_bQuit = false;
    SCompressionChooser m_chooser;                       // guarded by m_mutex
    std::vector<std::pair<bool, std::string>> m_builds;  // guarded by m_mutex
    std::vector<SRunResult> m_runs;                      // guarded by m_mutex
    std::function<void(const std::string&)> m_messageHook;
    std::function<void(bool)> m_buildHook;
    std::atomic<bool> m_bBackgroundIndex{false};
    std::atomic<int> m_nIndexing{-1};
    std::thread m_uiThread;
};

// Holds the streaming thread inside the document's frame hook (after the frame has been
// posted, before it acts on its run) on the first frame whose index when() accepts, until
// Release. Make it after the document and before the run it is to hold is installed.
class SDocHarness;

class SFrameHold {
public:
    SFrameHold(SDocHarness& harness, std::function<bool(int64_t index)> when);
    ~SFrameHold();
    SFrameHold(const SFrameHold&) = delete;
    SFrameHold& operator=(const SFrameHold&) = delete;
    // True once a thread is held (false after a generous limit).
    bool WaitHeld();
    void Release();
    // True once the held frame has gone on after Release (false after a generous limit).
    bool WaitGone();

private:
    struct SState;
    std::shared_ptr<SState> m_pState;  // shared with the hook, which may outlive this
    SDocHarness& m_harness;
};

// A document attached to a recording host, torn down in the right order.
class SDocHarness {
public:
    SDocHarness();
    ~SDocHarness();
    // OnOpenDocument, then PrepareAnalysis when it succeeded, on the UI thread. The file
    // opens on the document's own thread: WaitState or the host tell when it is open.
    bool Open(const std::string& path);
    // Waits until the document rests in state (and no completion is pending in the queue).
    bool WaitState(int32_t state);
    void Command(int32_t id) {
        host.RunOnUi([&] { doc->OnCommand(id); });
    }
    // A value of the document, read on the UI thread.
    template <class F>
    auto Read(F fn) -> decltype(fn(std::declval<CQuorinDoc&>())) {
        return host.OnUi([&] { return fn(*doc); });
    }
    int32_t State() {
        return Read([](CQuorinDoc& d) { return d.GetState(); });
    }
    int32_t Mode() {
        return Read([](CQuorinDoc& d) { return d.GetMode(); });
    }
    int64_t CurrentFrame() {
        return Read([](CQuorinDoc& d) { return d.GetCurrentFrame(); });
    }

    SRecordingHost host;
    std::unique_ptr<CQuorinDoc> doc;
};
