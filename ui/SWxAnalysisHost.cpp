/*
 * Connects the document's work to the view, with calls going two ways. View operations run at once
 * on the calling thread, which must be the UI thread, while PostToUi and AskOnUiThread go through
 * the application's event queue. Queued work holds the shared SState rather than the host, and
 * checks m_pView when it is served. Shutdown sets m_bClosing to refuse new work, clears m_pView to
 * disarm work already queued, and finishes the slots of threads still waiting in AskOnUiThread.
 */
#include "ui/SWxAnalysisHost.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <wx/app.h>
#include <wx/thread.h>

#include "ui/CCompressionDlg.h"
#include "ui/EndMessage.h"
#include "engine/document/CQuorinDoc.h"
#include "ui/CQuorinView.h"
#include "ui/SMessageWindow.h"
#include "ui/TestLog.h"
#include "ui/UiAsker.h"

namespace {

// One thread waiting for an answer from the UI thread.
struct SWaitSlot {
    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_bDone = false;

    // May run twice for one slot, from Shutdown and from the token's deleter; the second call
    // changes nothing.
    void Finish() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bDone = true;
        m_done.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(m_lock);
        // The flag is tested before sleeping, so a Finish that came before Wait is not lost.
        m_done.wait(lock, [this] { return m_bDone; });
    }
};
}  // namespace

// Shared with the queued work, so that work served late finds the host closed rather
// than gone.
struct SWxAnalysisHost::SState {
    // Read and written without m_lock, which is why it must stay on the UI thread.
    CQuorinView* m_pView;  // UI thread only; null once closed

    std::mutex m_lock;
    bool m_bClosing = false;                          // guarded by m_lock
    // Weak, so that the list does not keep a slot alive after its wait is over.
    std::vector<std::weak_ptr<SWaitSlot>> m_waiting;  // guarded by m_lock
};

SWxAnalysisHost::SWxAnalysisHost(CQuorinView* pView) : m_pState(std::make_shared<SState>()) {
    m_pState->m_pView = pView;
}

SWxAnalysisHost::~SWxAnalysisHost() {
    Shutdown();
}

// Can be called again, as the destructor does: the second time the list is empty and the view
// already null.
void SWxAnalysisHost::Shutdown() {
    std::vector<std::weak_ptr<SWaitSlot>> waiting;
    {
        std::lock_guard<std::mutex> lock(m_pState->m_lock);
        m_pState->m_bClosing = true;
        // Taken in the same locked step that sets m_bClosing: a slot is either in this list or its
        // thread sees the flag and does not wait.
        waiting.swap(m_pState->m_waiting);
    }
    m_pState->m_pView = nullptr;
    for (const auto& weak : waiting) {
        if (auto pSlot = weak.lock()) {
            pSlot->Finish();
        }
    }
}

void SWxAnalysisHost::Queue(std::function<void(SState&)> fn) {
    // Held across the check and CallAfter, so Shutdown cannot set the flag between them and calls
    // from several threads are queued one at a time.
    std::lock_guard<std::mutex> lock(m_pState->m_lock);
    if (m_pState->m_bClosing || wxTheApp == nullptr) {
        return;
    }
    std::shared_ptr<SState> pState = m_pState;
    wxTheApp->CallAfter([pState, fn = std::move(fn)] {
        // Tested when served, since Shutdown may have run after the work was queued.
        if (pState->m_pView != nullptr) {
            fn(*pState);
        }
    });
}

bool SWxAnalysisHost::IsUiThread() const {
    return wxThread::IsMain();
}

void SWxAnalysisHost::PostToUi(std::function<void()> fn) {
    Queue([fn = std::move(fn)](SState&) { fn(); });
}

// fn has finished when this returns, so a lambda may capture the caller's arguments by reference,
// as ShowOpening does.
void SWxAnalysisHost::ViewOp(const std::function<void(CQuorinView&)>& fn) {
    if (m_pState->m_pView != nullptr) {
        fn(*m_pState->m_pView);
    }
}

void SWxAnalysisHost::ClearPicture() {
    ViewOp([](CQuorinView& view) { view.ClearPicture(); });
}

void SWxAnalysisHost::ResetDisplay() {
    ViewOp([](CQuorinView& view) { view.ResetDisplay(); });
}

void SWxAnalysisHost::ShowOpening(const std::string& title) {
    ViewOp([&title](CQuorinView& view) { view.ShowOpening(title); });
}

void SWxAnalysisHost::SetPictureFormat(const SPictureFormat& format) {
    ViewOp([format](CQuorinView& view) { view.SetPictureFormat(format); });
}

void SWxAnalysisHost::SetSliderRange(int32_t maximum) {
    ViewOp([maximum](CQuorinView& view) { view.SetSliderRange(maximum); });
}

void SWxAnalysisHost::EnableSlider(bool enable) {
    ViewOp([enable](CQuorinView& view) { view.EnableSlider(enable); });
}

void SWxAnalysisHost::SetDisplayTimer(uint32_t intervalMs) {
    ViewOp([intervalMs](CQuorinView& view) { view.SetDisplayTimer(intervalMs); });
}

void SWxAnalysisHost::ShowFramePixels(const SPicture& picture) {
    ViewOp([picture](CQuorinView& view) { view.OnFramePixels(picture); });
}

void SWxAnalysisHost::ShowFramePosition(int32_t frameIndex) {
    ViewOp([frameIndex](CQuorinView& view) { view.OnFramePosition(frameIndex); });
}

void SWxAnalysisHost::ShowFrameStats(const std::vector<SFrameStats>& rows, bool bDone) {
    (void)rows;  // the view reads them from the document with the index
    ViewOp([bDone](CQuorinView& view) { view.OnFrameStats(bDone); });
}

void SWxAnalysisHost::ShowIndexing(int percent) {
    ViewOp([percent](CQuorinView& view) { view.ShowIndexing(percent); });
}

void SWxAnalysisHost::ShowFrameFacts(const SFrameFacts& facts) {
    ViewOp([facts](CQuorinView& view) { view.OnFrameFacts(facts); });
}

void SWxAnalysisHost::BuildEnded(bool bOk, const std::string&) {
    ViewOp([bOk](CQuorinView& view) { view.OnBuildEnded(bOk); });
}

void SWxAnalysisHost::RunEnded(const SRunResult&) {
    ViewOp([](CQuorinView& view) { view.OnRunEnded(); });
}

bool SWxAnalysisHost::ChooseCompression(const std::vector<SAviCodecInfo>& codecs, int width,
                                        int height, SCompressOptions& options) {
    // The dialog code gets AskOnUiThread as its way to the UI thread, so this can be called from a
    // run's own thread, which then blocks until the answer is in.
    return ChooseCompressionByDialog(
        [this](const std::function<void(SAnswerToken)>& show) { AskOnUiThread(show); }, codecs,
        width, height, options);
}

void SWxAnalysisHost::MessageBox(const std::string& text, EMessageKind kind) {
    if (m_pState->m_pView == nullptr) {
        return;
    }
    const wxString message = wxString::FromUTF8(text);
    // Logged before the modal call, which returns only once the box is closed, so the line is
    // there while the box is up.
    TestLog("message " + message);
    ShowMessageModal(DialogParent(), message, kind);
}

void SWxAnalysisHost::ShowRunMessage(const std::string& text, EMessageKind kind,
                                     const SRunRecord& record, bool bWait) {
    if (m_pState->m_pView == nullptr) {
        return;
    }
    const wxString message = wxString::FromUTF8(NameTheOutputs(text, record));
    if (bWait) {
        TestLog("message " + message);
        ShowMessageModal(DialogParent(), message, kind);
        return;
    }
    // Returns without waiting for the user, and no pointer to the window is kept here.
    new SMessageWindow(DialogParent(), message, kind, {});
}

// Returns nothing to say whether show ran, so the caller's place for the answer must already hold
// the value that means no answer.
void SWxAnalysisHost::AskOnUiThread(const std::function<void(SAnswerToken)>& show) {
    if (wxThread::IsMain()) {
        // Waiting here would block the very thread that serves the queue, so show is called
        // directly with a token nobody waits on.
        show(std::make_shared<int>(0));
        return;
    }
    auto pSlot = std::make_shared<SWaitSlot>();
    {
        std::lock_guard<std::mutex> lock(m_pState->m_lock);
        if (m_pState->m_bClosing || wxTheApp == nullptr) {
            return;
        }
        m_pState->m_waiting.push_back(pSlot);
        // The token finishes the wait when the last holder lets it go, answered or not.
        SAnswerToken token(static_cast<void*>(nullptr), [pSlot](void*) { pSlot->Finish(); });
        std::shared_ptr<SState> pState = m_pState;
        // show is copied into the queued work. The lambda is mutable so that the token can be
        // moved out, leaving show the last holder; if the view is gone, destroying the lambda
        // drops the token and ends the wait.
        wxTheApp->CallAfter([pState, show, token]() mutable {
            if (pState->m_pView != nullptr) {
                show(std::move(token));
            }
        });
    }
    // m_lock is released by now; holding it here would stop Shutdown from reaching the slot that
    // ends this wait.
    pSlot->Wait();
    std::lock_guard<std::mutex> lock(m_pState->m_lock);
    // Removes this call's slot along with any that have expired, so the list does not grow with
    // each question.
    std::erase_if(m_pState->m_waiting, [&](const std::weak_ptr<SWaitSlot>& weak) {
        return weak.expired() || weak.lock() == pSlot;
    });
}
