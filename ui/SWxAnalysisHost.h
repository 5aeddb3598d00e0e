// The document's host in the desktop program: view operations, frame messages,
// completion commands and message boxes, carried onto the UI thread when they come
// from another thread. Everything queued goes through the application's one queue,
// so it is served in call order.
#pragma once

#include <functional>
#include <memory>

#include "SAnalysisHost.h"

class CQuorinDoc;
class CQuorinView;
class wxWindow;

class SWxAnalysisHost : public SAnalysisHost {
public:
    SWxAnalysisHost(CQuorinDoc* pDoc, CQuorinView* pView);
    ~SWxAnalysisHost() override;

    // From now on nothing is shown or delivered: waiting threads get their answers at
    // once and queued work is dropped. Called on the UI thread before the window goes.
    void Shutdown();

    void ClearPicture() override;
    void ResetDisplay() override;
    void SetPictureFormat(const SBitmapInfoHeader& header) override;
    void SetSliderRange(int32_t maximum) override;
    void EnableSlider(bool enable) override;
    void SetDisplayTimer(uint32_t intervalMs) override;
    void PostFramePixels(std::unique_ptr<uint8_t[]> block, int32_t length) override;
    void PostFramePosition(int32_t frameIndex) override;
    void PostAnalysisCompleted() override;
    void MessageBox(const std::string& text, EMessageKind kind) override;

    // Runs pShow on the UI thread and returns once the answer is in: pShow gets a token
    // to keep until the answer has been stored; dropping the token (or the request never
    // being served because of Shutdown) releases the caller. On the UI thread pShow runs
    // at once and the token is simply dropped when it returns.
    using SAnswerToken = std::shared_ptr<void>;
    void AskOnUiThread(const std::function<void(SAnswerToken)>& show);

    // The host a compression chooser asks through (the last one made).
    static SWxAnalysisHost* Current();

    struct SState;

private:
    // Queues fn to the UI thread, behind everything queued before; dropped after Shutdown.
    void Queue(std::function<void(SState&)> fn);
    // A view operation: at once on the UI thread, else queued.
    void ViewOp(std::function<void(CQuorinView&)> fn);

    std::shared_ptr<SState> m_pState;
};
