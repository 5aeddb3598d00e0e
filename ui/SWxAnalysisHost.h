// The document's host in the desktop program: the UI thread is wx's main thread, posted
// work goes through the application's one queue (served in call order, dropped after
// Shutdown), the view operations act on the view, message boxes are shown there, and the
// compression dialog is shown on the UI thread while the asking run's thread waits.
#pragma once

#include <functional>
#include <memory>

#include "engine/document/SAnalysisHost.h"

class CQuorinView;
class wxWindow;

class SWxAnalysisHost : public SAnalysisHost {
public:
    explicit SWxAnalysisHost(CQuorinView* pView);
    ~SWxAnalysisHost() override;

    // From now on nothing is shown or delivered: waiting threads get their answers at
    // once and queued work is dropped. Called on the UI thread before the window goes.
    void Shutdown();

    bool IsUiThread() const override;
    void PostToUi(std::function<void()> fn) override;
    void ClearPicture() override;
    void ResetDisplay() override;
    void ShowOpening(const std::string& title) override;
    void SetPictureFormat(const SPictureFormat& format) override;
    void SetSliderRange(int32_t maximum) override;
    void EnableSlider(bool enable) override;
    void SetDisplayTimer(uint32_t intervalMs) override;
    void ShowFramePixels(const SPicture& picture) override;
    void ShowFramePosition(int32_t frameIndex) override;
    void ShowFrameFacts(const SFrameFacts& facts) override;
    bool IndexesInBackground() const override { return true; }
    void ShowIndexing(int percent) override;
    // The timeline and the scopes show every frame's statistics.
    bool MeasuresFrames() const override { return true; }
    void ShowFrameStats(const std::vector<SFrameStats>& rows, bool bDone) override;
    void BuildEnded(bool bOk, const std::string& reason) override;
    void RunEnded(const SRunResult& result) override;
    void MessageBox(const std::string& text, EMessageKind kind) override;
    // The window's end messages add what was written (ui/EndMessage).
    void ShowRunMessage(const std::string& text, EMessageKind kind, const SRunRecord& record,
                        bool bWait) override;
    bool ChooseCompression(const std::vector<SAviCodecInfo>& codecs, int width, int height,
                           SCompressOptions& options) override;

    // Runs pShow on the UI thread and returns once the answer is in: pShow gets a token
    // to keep until the answer has been stored; dropping the token (or the request never
    // being served because of Shutdown) releases the caller. On the UI thread pShow runs
    // at once and the token is simply dropped when it returns.
    using SAnswerToken = std::shared_ptr<void>;
    void AskOnUiThread(const std::function<void(SAnswerToken)>& show);

    struct SState;

private:
    // Queues fn to the UI thread, behind everything queued before; dropped after Shutdown.
    void Queue(std::function<void(SState&)> fn);
    // A view operation (UI thread); nothing once the host has shut down.
    void ViewOp(const std::function<void(CQuorinView&)>& fn);

    std::shared_ptr<SState> m_pState;
};
