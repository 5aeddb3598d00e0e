/*
 * Runs a document under test against a host that owns its UI thread and logs what the document
 * asks of its view. Work for that thread goes through one queue, served in order by Loop; the
 * logs, the queue and the announced format share m_mutex, and m_changed wakes the waits.
 * SDocHarness attaches a document to such a host and opens, awaits and destroys it through that
 * thread. SFrameHold installs a frame hook that blocks its caller at a chosen frame until
 * released.
 */
#include "tests/engine/support/SRecordingHost.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>

#include "tests/common/TestClips.h"

namespace fs = std::filesystem;

// The thread starts in the initialiser list and Loop uses the mutex, queue and quit flag at once,
// so m_uiThread has to be declared after them.
SRecordingHost::SRecordingHost() : m_uiThread([this] { Loop(); }) {}

// Must not run on the UI thread, which cannot join itself.
SRecordingHost::~SRecordingHost() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bQuit = true;
        m_changed.notify_all();
    }
    m_uiThread.join();
}

void SRecordingHost::Loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_bQuit || !m_tasks.empty(); });
            // Quitting waits for an empty queue: tasks already posted, and those they post, still
            // run, so no RunOnUi caller is left waiting.
            if (m_tasks.empty()) {
                return;
            }
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // Runs unlocked, since a task may call Post or Record, which take the same non-recursive
        // mutex.
        task();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_changed.notify_all();
    }
}

void SRecordingHost::Post(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tasks.push_back(std::move(task));
    m_changed.notify_all();
}

// On the UI thread fn runs directly, because waiting there for a queued task would never end.
// Elsewhere the wait keeps the captured references alive; the caller must not hold m_mutex.
void SRecordingHost::RunOnUi(const std::function<void()>& fn) {
    if (OnUiThread()) {
        fn();
        return;
    }
    std::promise<void> done;
    Post([&] {
        fn();
        done.set_value();
    });
    done.get_future().wait();
}

// The predicate runs on the UI thread, at least once even with zero seconds. The deadline is
// checked only between runs, so a blocked UI thread can hold this past it.
bool SRecordingHost::WaitFor(const std::function<bool()>& pred, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        lock.unlock();
        bool bHolds = false;
        RunOnUi([&] { bHolds = pred(); });
        lock.lock();
        if (bHolds) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // The short timeout catches changes that signal nothing, or that came while the lock was
        // released.
        m_changed.wait_for(lock, std::chrono::milliseconds(10));
    }
}

void SRecordingHost::Record(SHostEvent event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(std::move(event));
    m_changed.notify_all();
}

std::vector<SHostEvent> SRecordingHost::Events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

std::vector<SHostEvent> SRecordingHost::Messages() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<SHostEvent> messages;
    for (const auto& event : m_events) {
        if (event.m_nType == SHostEvent::Message) {
            messages.push_back(event);
        }
    }
    return messages;
}

void SRecordingHost::ClearEvents() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.clear();
}

int SRecordingHost::PostsServed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nPostsServed;
}

std::vector<std::pair<bool, std::string>> SRecordingHost::Builds() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_builds;
}

std::vector<SRunResult> SRecordingHost::Runs() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_runs;
}

void SRecordingHost::SetChooser(SCompressionChooser chooser) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_chooser = std::move(chooser);
}

void SRecordingHost::PostToUi(std::function<void()> fn) {
    Post([this, fn = std::move(fn)] {
        fn();
        // Counted after fn returns, so PostsServed means finished posts; tasks queued by RunOnUi
        // are not counted.
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_nPostsServed;
    });
}

void SRecordingHost::ClearPicture() {
    Record(SHostEvent(SHostEvent::ClearPicture));
}

void SRecordingHost::ResetDisplay() {
    Record(SHostEvent(SHostEvent::ResetDisplay));
}

void SRecordingHost::SetPictureFormat(const SPictureFormat& format) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_format = format;
    }
    // Packs both sizes into one number: 1280 x 720 gives 128000720. The LL keeps widths from 21475
    // up from overflowing 32 bits.
    Record(SHostEvent(SHostEvent::PictureFormat, format.m_nWidth * 100000LL + format.m_nHeight));
}

void SRecordingHost::SetSliderRange(int32_t maximum) {
    Record(SHostEvent(SHostEvent::SliderRange, maximum));
}

void SRecordingHost::EnableSlider(bool enable) {
    Record(SHostEvent(SHostEvent::EnableSlider, enable ? 1 : 0));
}

void SRecordingHost::SetDisplayTimer(uint32_t intervalMs) {
    Record(SHostEvent(SHostEvent::DisplayTimer, intervalMs));
}

void SRecordingHost::ShowFramePixels(const SPicture& picture) {
    SHostEvent event(SHostEvent::FramePixels, static_cast<int64_t>(picture.m_format.Bytes()));
    SPictureFormat format;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        format = m_format;
    }
    // A picture of the size announced, in any stride.
    if (picture.m_format.m_nWidth == format.m_nWidth &&
        picture.m_format.m_nHeight == format.m_nHeight) {
        event.m_nPictureIndex = DecodeFrameIndex(picture);
    }
    Record(event);
}

void SRecordingHost::ShowFramePosition(int32_t frameIndex) {
    Record(SHostEvent(SHostEvent::FramePosition, frameIndex));
}

void SRecordingHost::BuildEnded(bool bOk, const std::string& reason) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_builds.emplace_back(bOk, reason);
        m_changed.notify_all();
    }
    // Called without the lock, so the hook may use the host's own getters; the result is already
    // in Builds by then.
    if (m_buildHook) {
        m_buildHook(bOk);
    }
}

void SRecordingHost::RunEnded(const SRunResult& result) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_runs.push_back(result);
    m_changed.notify_all();
}

bool SRecordingHost::ChooseCompression(const std::vector<SAviCodecInfo>& codecs, int width,
                                       int height, SCompressOptions& options) {
    SCompressionChooser chooser;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Copied so that the chooser runs unlocked and may itself call the host.
        chooser = m_chooser;
    }
    if (!chooser) {
        options = SCompressOptions{};
        return false;
    }
    return chooser(codecs, width, height, options);
}

void SRecordingHost::MessageBox(const std::string& text, EMessageKind kind) {
    SHostEvent event(SHostEvent::Message);
    event.m_strText = text;
    event.m_nKind = kind;
    // Blocks the caller until the hook has returned, and records afterwards: whoever sees the
    // Message event knows the hook has run.
    RunOnUi([&] {
        if (m_messageHook) {
            m_messageHook(text);
        }
        Record(event);
    });
}

// Shared by the hold and the hook, so a hook call still under way keeps it alive after the hold is
// gone.
struct SFrameHold::SState {
    std::function<bool(int64_t)> when;
    std::promise<void> held;
    std::promise<void> release;
    std::promise<void> gone;
    // Takes its future from release, so it must stay declared after it.
    std::shared_future<void> go = release.get_future().share();
    std::atomic<bool> bHeld{false};
    std::atomic<bool> bReleased{false};
};

SFrameHold::SFrameHold(SDocHarness& harness, std::function<bool(int64_t)> when)
    : m_pState(std::make_shared<SState>()), m_harness(harness) {
    m_pState->when = std::move(when);
    harness.host.RunOnUi([&] {
        harness.doc->SetFrameHook([state = m_pState](int64_t index) {
            // One frame is held per hold: with a predicate of index >= 20, frame 20 blocks and 21
            // passes. The exchange picks one winner if two calls get past the first check, as a
            // second set_value would throw.
            if (!state->bHeld.load() && state->when(index) && !state->bHeld.exchange(true)) {
                state->held.set_value();
                state->go.wait();
                state->gone.set_value();
            }
        });
    });
}

SFrameHold::~SFrameHold() {
    m_pState->bHeld = true;  // the hook no longer calls when()
    // Comes before RunOnUi, which could not return if the UI thread were the one waiting in the
    // hook.
    Release();
    m_harness.host.RunOnUi([this] { m_harness.doc->SetFrameHook(nullptr); });
}

// Call once per hold: a promise gives its future a single time and throws at the second request.
// WaitGone has the same limit.
bool SFrameHold::WaitHeld() {
    return m_pState->held.get_future().wait_for(std::chrono::seconds(60)) ==
           std::future_status::ready;
}

void SFrameHold::Release() {
    // Lets the destructor release again after a test has done so. A release before the frame
    // arrives makes the hook pass straight through, still setting held and gone.
    if (!m_pState->bReleased.exchange(true)) {
        m_pState->release.set_value();
    }
}

bool SFrameHold::WaitGone() {
    return m_pState->gone.get_future().wait_for(std::chrono::seconds(60)) ==
           std::future_status::ready;
}

SDocHarness::SDocHarness() : doc(std::make_unique<CQuorinDoc>()) {
    doc->AttachView(&host);
}

SDocHarness::~SDocHarness() {
    // The document lives on the UI thread: it goes there, and its file's threads after it.
    host.RunOnUi([this] { doc.reset(); });
    WaitForClosedSources();
}

// Returns once the calls have run, not when a build has ended; WaitState waits for that. Both
// calls share one task, so nothing queued gets between them.
bool SDocHarness::Open(const std::string& path) {
    bool bOpened = false;
    host.RunOnUi([&] {
        bOpened = doc->OnOpenDocument(path);
        if (bOpened) {
            doc->PrepareAnalysis();
        }
    });
    return bOpened;
}

bool SDocHarness::WaitState(int32_t state) {
    auto rests = [&] { return doc->GetState() == state && !doc->IsBuilding(); };
    for (;;) {
        if (!host.WaitFor(rests)) {
            return false;
        }
        // Settled when the UI thread has served everything queued so far.
        host.RunOnUi([] {});
        // The tasks just served may have changed the state or begun a build, so it is checked
        // again; each further round has a fresh WaitFor timeout.
        if (host.OnUi(rests)) {
            return true;
        }
    }
}
