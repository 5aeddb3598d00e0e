// The analysis host of molvane-cli. The thread that creates it is the "UI thread": it
// runs a small event loop (RunUntil) that carries out the work posted from other
// threads in call order and emulates the display timer. Message boxes print their text
// and return at once. The structured results (builds and runs that ended) are kept for
// the job runner to wait on; the compression choice comes from the command line.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/document/SAnalysisHost.h"
#include "cli/SConsole.h"

class SHeadlessHost : public SAnalysisHost {
public:
    using Clock = std::chrono::steady_clock;

    struct SMessage {
        std::string m_strText;
        EMessageKind m_eKind;
    };

    explicit SHeadlessHost(SConsole& console);

    // Run on the UI thread at each tick of the display timer.
    void SetTimerHandler(std::function<void()> fnTick);
    // The answer to every compression question: an empty codec means uncompressed frames.
    void SetCompression(const SCompressOptions& options) { m_compression = options; }

    struct SBuild {
        bool m_bOk;
        std::string m_strReason;
    };

    // SAnalysisHost
    bool IsUiThread() const override { return std::this_thread::get_id() == m_uiThread; }
    void PostToUi(std::function<void()> fn) override;
    void ClearPicture() override;
    void ResetDisplay() override;
    void SetPictureFormat(const SPictureFormat& format) override;
    void SetSliderRange(int32_t maximum) override;
    void EnableSlider(bool enable) override;
    void SetDisplayTimer(uint32_t intervalMs) override;
    void ShowFramePixels(const SPicture& picture) override;
    bool ShowsPictures() const override { return false; }
    void ShowFramePosition(int32_t frameIndex) override;
    void BuildEnded(bool bOk, const std::string& reason) override;
    void RunEnded(const SRunResult& result) override;
    void MessageBox(const std::string& text, EMessageKind kind) override;
    bool ChooseCompression(const std::vector<SAviCodecInfo>& codecs, int width, int height,
                           SCompressOptions& options) override;

    enum class ELoopEnd { Done, Stalled };
    // Serves posted work and timer ticks on the calling (UI) thread until fnDone, checked
    // between work items and at least every few milliseconds, returns true. Stalled when
    // nothing at all happened for stallLimit: no post, no message, no change of
    // fnProbe's value. fnIdle runs about ten times a second (the progress line).
    ELoopEnd RunUntil(const std::function<bool()>& fnDone, std::chrono::milliseconds stallLimit,
                      const std::function<int64_t()>& fnProbe = {},
                      const std::function<void()>& fnIdle = {});
    // Runs the work already posted, without waiting.
    void DrainPosted();

    // What the view and the results have been told, as seen on the UI thread.
    int32_t LastPosition() const { return m_nLastPosition; }
    const std::vector<SBuild>& Builds() const { return m_builds; }
    const std::vector<SRunResult>& Runs() const { return m_runs; }
    // The messages shown so far (any thread).
    std::vector<SMessage> Messages() const;
    size_t MessageCount() const;

private:
    bool RunOnePosted();

    SConsole& m_console;
    const std::thread::id m_uiThread;
    std::function<void()> m_fnTick;
    SCompressOptions m_compression;

    mutable std::mutex m_mutex;  // guards m_queue and m_messages
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    std::vector<SMessage> m_messages;
    std::atomic<uint64_t> m_llActivity{0};

    // UI thread only.
    uint32_t m_nTimerMs = 0;
    Clock::time_point m_tNextTick{};
    int32_t m_nLastPosition = 0;
    std::vector<SBuild> m_builds;
    std::vector<SRunResult> m_runs;
};
