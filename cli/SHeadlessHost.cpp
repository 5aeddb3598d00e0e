/*
 * Hands work from other threads to the UI thread, which pops it from m_queue inside RunUntil,
 * fires the timer tick and watches for stalls. Posts and messages raise m_llActivity, and the loop
 * compares it with the value it last saw. The timer, the position and the result lists have no
 * lock, so they belong to the UI thread.
 */
#include "cli/SHeadlessHost.h"

SHeadlessHost::SHeadlessHost(SConsole& console)
    : m_console(console), m_uiThread(std::this_thread::get_id()) {}

void SHeadlessHost::SetTimerHandler(std::function<void()> fnTick) {
    m_fnTick = std::move(fnTick);
}

void SHeadlessHost::PostToUi(std::function<void()> fn) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(fn));
    }
    ++m_llActivity;
    m_wake.notify_one();
}

// There is no picture to show: the view operations keep only what the loop needs.
void SHeadlessHost::ClearPicture() {}

void SHeadlessHost::ResetDisplay() {
    m_nLastPosition = 0;
}

void SHeadlessHost::SetPictureFormat(const SPictureFormat&) {}

void SHeadlessHost::SetSliderRange(int32_t) {}

void SHeadlessHost::EnableSlider(bool) {}

void SHeadlessHost::SetDisplayTimer(uint32_t intervalMs) {
    // An interval of 0 stops the ticks: RunUntil tests for it before it looks at m_tNextTick.
    m_nTimerMs = intervalMs;
    m_tNextTick = Clock::now() + std::chrono::milliseconds(intervalMs);
}

void SHeadlessHost::ShowFramePixels(const SPicture&) {}

void SHeadlessHost::ShowFramePosition(int32_t frameIndex) {
    m_nLastPosition = frameIndex;
}

void SHeadlessHost::BuildEnded(bool bOk, const std::string& reason) {
    // Results are only appended, so a waiter notes the list's size beforehand and waits for it to
    // grow.
    m_builds.push_back({bOk, reason});
}

void SHeadlessHost::RunEnded(const SRunResult& result) {
    m_runs.push_back(result);
}

bool SHeadlessHost::ChooseCompression(const std::vector<SAviCodecInfo>&, int, int,
                                      SCompressOptions& options) {
    options = m_compression;
    return true;
}

void SHeadlessHost::MessageBox(const std::string& text, EMessageKind kind) {
    {
        std::lock_guard lock(m_mutex);
        m_messages.push_back({text, kind});
    }
    if (kind == EMessageKind::Error) {
        m_console.Error(text);
    } else {
        m_console.Info(text);
    }
    ++m_llActivity;
    m_wake.notify_one();
}

std::vector<SHeadlessHost::SMessage> SHeadlessHost::Messages() const {
    std::lock_guard lock(m_mutex);
    return m_messages;
}

size_t SHeadlessHost::MessageCount() const {
    std::lock_guard lock(m_mutex);
    return m_messages.size();
}

bool SHeadlessHost::RunOnePosted() {
    std::function<void()> fn;
    {
        std::lock_guard lock(m_mutex);
        if (m_queue.empty()) {
            return false;
        }
        fn = std::move(m_queue.front());
        m_queue.pop_front();
    }
    // Runs with the mutex released, because the work may itself call PostToUi, which takes the
    // same lock.
    fn();
    return true;
}

void SHeadlessHost::DrainPosted() {
    // Work posted by the work being run is served too; the loop ends once the queue is empty.
    while (RunOnePosted()) {
    }
}

SHeadlessHost::ELoopEnd SHeadlessHost::RunUntil(const std::function<bool()>& fnDone,
                                                std::chrono::milliseconds stallLimit,
                                                const std::function<int64_t()>& fnProbe,
                                                const std::function<void()>& fnIdle) {
    constexpr auto kPoll = std::chrono::milliseconds(5);
    constexpr auto kIdleEvery = std::chrono::milliseconds(100);
    uint64_t llSeenActivity = m_llActivity;
    int64_t llSeenProbe = fnProbe ? fnProbe() : 0;
    Clock::time_point tLastActivity = Clock::now();
    Clock::time_point tNextIdle = tLastActivity;

    while (!fnDone()) {
        // One item per pass, so fnDone is asked again before the next; a due tick waits until the
        // queue is empty.
        if (RunOnePosted()) {
            continue;
        }
        Clock::time_point now = Clock::now();
        if (m_nTimerMs != 0 && now >= m_tNextTick) {
            // Counted from now, so late ticks are not made up: at 40 ms, a tick due at 100 but
            // served at 130 puts the next at 170, not 140. Set before the handler runs, so a
            // SetDisplayTimer call made there stands.
            m_tNextTick = now + std::chrono::milliseconds(m_nTimerMs);
            if (m_fnTick) {
                m_fnTick();
            }
            continue;
        }
        if (fnIdle && now >= tNextIdle) {
            tNextIdle = now + kIdleEvery;
            fnIdle();
        }

        uint64_t llActivity = m_llActivity;
        int64_t llProbe = fnProbe ? fnProbe() : 0;
        // Ticks alone don't count as activity, so a running timer can't hide a stall.
        if (llActivity != llSeenActivity || llProbe != llSeenProbe) {
            llSeenActivity = llActivity;
            llSeenProbe = llProbe;
            tLastActivity = now;
        } else if (now - tLastActivity > stallLimit) {
            return ELoopEnd::Stalled;
        }

        // The wait is kept short because fnDone and fnProbe can change without a notification. A
        // tick due in 2 ms shortens it from 5 ms to 2.
        Clock::time_point tWake = now + kPoll;
        if (m_nTimerMs != 0 && m_tNextTick < tWake) {
            tWake = m_tNextTick;
        }
        std::unique_lock lock(m_mutex);
        m_wake.wait_until(lock, tWake, [this] { return !m_queue.empty(); });
    }
    return ELoopEnd::Done;
}
