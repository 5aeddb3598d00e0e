#include "engine/source/SStreamEngine.h"

#include "engine/source/SDeliveredFrame.h"

#include <algorithm>
#include <chrono>

namespace {

// Frames in a row that cannot be converted before the stream counts as broken.
constexpr int kMaxConversionFailures = 256;

}  // namespace

SFrameStamp SStreamEngine::StampFor(const SStreamInfo& info, int64_t pts, int64_t number) const {
    SFrameStamp stamp;
    stamp.m_llPts = pts;
    stamp.m_timeBase = info.timeBase;
    if (number >= 0) {
        stamp.m_llIndex = number;
        stamp.m_dSeconds = static_cast<double>(number) * static_cast<double>(m_llFrameTime) / 1e7;
        return stamp;
    }
    // No number: the frame is named by its time at the average rate, half a frame rounding
    // away from the start.
    // A hostile file's times can be anywhere in 64 bits: the distance saturates, and a time
    // beyond a few thousand years is held there, so the rounding below cannot overflow.
    const int64_t sinceStart = av_sat_sub64(pts, info.llStartPts);
    constexpr int64_t kFarthest = INT64_MAX / 4;
    const int64_t time = std::clamp<int64_t>(
        av_rescale_q(sinceStart, info.timeBase, AVRational{1, 10000000}), -kFarthest, kFarthest);
    stamp.m_dSeconds = static_cast<double>(sinceStart) * av_q2d(info.timeBase);
    stamp.m_llIndex = m_llFrameTime > 0 && m_llFrameTime < kFarthest
                          ? (2 * time + m_llFrameTime) / (2 * m_llFrameTime)
                          : 0;
    return stamp;
}

SStreamEngine::SStreamEngine(std::unique_ptr<SFrameDecoder> decoder, int width, int height,
                             int64_t frameTime, int64_t cacheBytes)
    : m_decoder(std::move(decoder), cacheBytes),
      m_converter(width, height, m_decoder.Info().orientation),
      m_llFrameTime(frameTime) {
    const SStreamInfo& info = m_decoder.Info();
    m_llTarget = av_rescale_q(info.llStartPts, info.timeBase, AVRational{1, 10000000});
    if (m_decoder.Indexed()) {
        m_bFrameTarget = true;
        m_llTarget = 0;
    }
}

void SStreamEngine::SetCallback(std::shared_ptr<const SFrameCallback> callback) {
    std::lock_guard lock(m_mutex);
    m_pCallback = std::move(callback);
}

SStreamEngine::SDue SStreamEngine::TakeDueLocked() {
    SDue due;
    for (auto it = m_watches.begin(); it != m_watches.end();) {
        if (it->m_nCompletions != m_nCompletions) {
            due.emplace_back(std::move(it->m_fnNotice), m_eEnd);
        } else if (it->m_nHolds != m_nHolds || m_bShutdown) {
            due.emplace_back(std::move(it->m_fnNotice), ESourceEnd::Held);
        } else {
            ++it;
            continue;
        }
        it = m_watches.erase(it);
    }
    return due;
}

void SStreamEngine::FireNotices(SDue due) {
    for (auto& [notice, end] : due) {
        if (notice) {
            notice(end);
        }
    }
}

void SStreamEngine::Watch(SSourceNotice notice) {
    ESourceEnd end = ESourceEnd::Held;
    {
        std::lock_guard lock(m_mutex);
        if (m_eState != EState::Stopped && m_bEnded) {
            // Also when paused: a preroll or seek that met the end (past the last frame, or
            // nothing more decodes) is told at once, not left to a frame that never comes.
            end = m_eEnd;
        } else if (!m_bShutdown &&
                   (m_eState == EState::Running ||
                    (m_eState == EState::Paused && (m_bPreroll || m_bDeliveringPreroll)))) {
            // Paused with a preroll or seek on its way: told once its frame is delivered,
            // or how the stream ended when none came. Told Held now, its end would be lost.
            m_watches.push_back(SWatch{std::move(notice), m_nCompletions, m_nHolds});
            return;
        }
    }
    if (notice) {
        notice(end);
    }
}

void SStreamEngine::Rewind() {
    SDue due;
    {
        std::lock_guard lock(m_mutex);
        if (m_eState != EState::Stopped) {
            m_eState = EState::Stopped;
            m_decoder.SetRunning(false);
            ++m_nHolds;
        }
        const SStreamInfo& info = m_decoder.Info();
        m_bFrameTarget = m_decoder.Indexed();
        m_llTarget = m_bFrameTarget
                         ? 0
                         : av_rescale_q(info.llStartPts, info.timeBase, AVRational{1, 10000000});
        m_llTolerance = 0;
        m_llSkipTo = -1;
        ++m_nPositions;
        m_bSeekPending = true;
        m_decoder.Interrupt();
        m_bPreroll = false;
        m_bHaveFrame = false;
        m_bEnded = false;
        m_bDeliveredSinceStart = false;
        due = TakeDueLocked();
        m_changed.notify_all();
    }
    FireNotices(std::move(due));
}

SStreamEngine::~SStreamEngine() {
    if (m_thread.joinable()) {
        // Only when the thread itself drops the last reference without a Shutdown.
        if (m_thread.get_id() == std::this_thread::get_id()) {
            m_thread.detach();
        } else {
            m_thread.join();
        }
    }
}

void SStreamEngine::StartThreadLocked() {
    if (!m_thread.joinable() && !m_bShutdown) {
        m_thread = std::thread([self = shared_from_this()] { self->ThreadMain(); });
    }
}

void SStreamEngine::Run() {
    std::lock_guard lock(m_mutex);
    if (m_eState == EState::Stopped) {
        m_bDeliveredSinceStart = false;
    }
    m_eState = EState::Running;
    m_bPreroll = false;
    m_decoder.SetRunning(true);
    StartThreadLocked();
    m_changed.notify_all();
}

void SStreamEngine::Pause() {
    std::unique_lock lock(m_mutex);
    if (m_eState == EState::Paused) {
        return;
    }
    if (m_eState == EState::Stopped) {
        m_bDeliveredSinceStart = false;
        m_bPreroll = true;
    } else {
        ++m_nHolds;
        // A run that has shown nothing yet still shows its first frame.
        m_bPreroll = !m_bDeliveredSinceStart;
    }
    m_eState = EState::Paused;
    m_decoder.SetRunning(false);
    StartThreadLocked();
    m_changed.notify_all();
    SDue due = TakeDueLocked();
    lock.unlock();
    FireNotices(std::move(due));
}

void SStreamEngine::Stop() {
    std::unique_lock lock(m_mutex);
    if (m_eState == EState::Stopped) {
        return;
    }
    m_eState = EState::Stopped;
    m_decoder.SetRunning(false);
    ++m_nHolds;
    m_bPreroll = false;
    // The next Run or Pause starts again from the last position set.
    m_bSeekPending = true;
    m_bEnded = false;
    m_changed.notify_all();
    SDue due = TakeDueLocked();
    lock.unlock();
    FireNotices(std::move(due));
}

bool SStreamEngine::SeekFrame(int64_t n) {
    std::unique_lock lock(m_mutex);
    m_llTarget = std::max<int64_t>(n, 0);
    m_bFrameTarget = true;
    m_bDeliveredSinceStart = false;
    // One snapshot for the whole seek: a scan may make the index grow meanwhile.
    const std::shared_ptr<const SFrameIndex> snapshot = m_decoder.Feed()->Snapshot();
    const SFrameIndex* index = snapshot.get();
    // Past the part indexed while a scan goes on: the decoding thread waits for it.
    const bool ahead = m_llTarget >= index->Count() && index->Partial();
    if (m_llTarget >= index->Count() && !ahead) {
        // Known from the index: nothing to decode, nothing to wait for.
        m_bSeekPending = false;
        m_bHaveFrame = false;
        m_bPreroll = false;
        m_bEnded = true;
        m_eEnd = ESourceEnd::Completed;
        ++m_nCompletions;
        m_changed.notify_all();
        SDue due = TakeDueLocked();
        lock.unlock();
        FireNotices(std::move(due));
        return false;
    }
    ++m_nPositions;
    const int64_t at = m_llDecoderAt;
    // Stepping forward (Next, a slider moving right) decodes on from where the decoder
    // is, as long as no key frame lies between: cheaper than going back to a key frame.
    const bool onward = !ahead && !m_bSeekPending && !m_bEnded && at >= 0 && at < index->Count() &&
                        (m_llTarget > at || (m_bHaveFrame && m_llTarget == at)) &&
                        index->KeyFor(m_llTarget) == index->KeyFor(at);
    if (onward) {
        if (m_llTarget > at) {
            m_bHaveFrame = false;
            m_llSkipTo = m_llTarget;
        }
    } else {
        m_bSeekPending = true;
        m_llSkipTo = -1;
        m_decoder.Interrupt();  // the old position's frame is not waited for
    }
    m_bEnded = false;
    if (m_eState == EState::Paused) {
        m_bPreroll = true;
    }
    m_changed.notify_all();
    return true;
}

void SStreamEngine::Seek(int64_t target, int64_t tolerance) {
    std::lock_guard lock(m_mutex);
    m_llTarget = target;
    m_llTolerance = tolerance;
    m_bFrameTarget = false;
    m_llSkipTo = -1;
    ++m_nPositions;
    m_bSeekPending = true;
    m_decoder.Interrupt();
    m_bEnded = false;
    m_bDeliveredSinceStart = false;
    if (m_eState == EState::Paused) {
        m_bPreroll = true;
    }
    m_changed.notify_all();
}

std::thread SStreamEngine::Shutdown() {
    std::unique_lock lock(m_mutex);
    m_bShutdown = true;
    m_eState = EState::Stopped;
    m_pCallback.reset();
    m_decoder.Interrupt();
    m_changed.notify_all();
    SDue due = TakeDueLocked();
    std::thread thread = std::move(m_thread);
    lock.unlock();
    FireNotices(std::move(due));
    return thread;
}

SFrameDecoder::EResult SStreamEngine::Produce(int64_t skipTo, int64_t* number) {
    for (int failures = 0;;) {
        SFrameDecoder::EResult result = m_decoder.Next();
        *number = m_decoder.Numbered() ? m_decoder.CurrentNumber() : -1;
        if (result != SFrameDecoder::EResult::Frame) {
            return result;
        }
        if (*number >= 0 && *number < skipTo) {
            continue;  // on the way to the frame asked for: never shown
        }
        if (m_converter.Prepare(m_decoder.CurrentFrame())) {
            m_pPicture = m_decoder.CurrentFrame();
            m_stamp = StampFor(m_decoder.Info(), m_decoder.CurrentPts(), *number);
            return result;
        }
        if (++failures > kMaxConversionFailures) {
            return SFrameDecoder::EResult::Error;
        }
    }
}

void SStreamEngine::ThreadMain() {
    std::unique_lock lock(m_mutex);
    while (!m_bShutdown) {
        if (m_bSeekPending && m_eState != EState::Stopped) {
            const int64_t target = m_llTarget;
            const int64_t tolerance = m_llTolerance;
            const bool frameTarget = m_bFrameTarget;
            m_bSeekPending = false;
            m_bHaveFrame = false;
            m_llDecoderAt = -1;
            m_llSkipTo = -1;
            lock.unlock();
            if (frameTarget) {
                m_decoder.SeekFrame(target);
            } else {
                m_decoder.Seek(target, tolerance);
            }
            lock.lock();
            continue;
        }
        const bool deliver =
            !m_bEnded && !m_bSeekPending &&
            (m_eState == EState::Running || (m_eState == EState::Paused && m_bPreroll));
        if (!deliver) {
            m_changed.wait(lock);
            continue;
        }
        if (!m_bHaveFrame) {
            const int64_t skipTo = m_llSkipTo;
            const uint64_t positions = m_nPositions;
            lock.unlock();
            int64_t number = -1;
            SFrameDecoder::EResult result = Produce(skipTo, &number);
            lock.lock();
            if (m_bSeekPending || m_eState == EState::Stopped || m_bShutdown) {
                continue;  // the frame is no longer wanted
            }
            if (result == SFrameDecoder::EResult::Frame && number >= 0) {
                m_llDecoderAt = number;
                if (positions != m_nPositions && m_llSkipTo >= 0 && number != m_llSkipTo) {
                    // A step forward came while this frame was being made.
                    if (number > m_llSkipTo) {
                        m_bSeekPending = true;  // already past it: go back for it
                    }
                    continue;
                }
                m_llSkipTo = -1;
            }
            if (result != SFrameDecoder::EResult::Frame) {
                m_bEnded = true;
                m_bPreroll = false;
                m_eEnd = result == SFrameDecoder::EResult::End ? ESourceEnd::Completed
                                                               : ESourceEnd::Failed;
                ++m_nCompletions;
                m_changed.notify_all();
                SDue due = TakeDueLocked();
                lock.unlock();
                FireNotices(std::move(due));
                lock.lock();
                continue;
            }
            // Held here when a Pause came meanwhile: the next Run delivers it.
            m_bHaveFrame = true;
            continue;
        }
        m_bHaveFrame = false;
        m_bDeliveringPreroll = m_bPreroll;
        m_bPreroll = false;
        m_bDeliveredSinceStart = true;
        std::shared_ptr<const SFrameCallback> callback = m_pCallback;
        SFrameStamp stamp = m_stamp;
        stamp.m_bRunning = m_eState == EState::Running;
        lock.unlock();
        if (callback && *callback) {
            // The decoder keeps this picture until the next decode, which waits for us.
            SDeliveredFrame frame(m_pPicture, &m_converter, &m_frame);
            (*callback)(stamp, frame);
        }
        callback.reset();
        lock.lock();
        const bool preroll = std::exchange(m_bDeliveringPreroll, false);
        if (preroll && m_eState == EState::Paused && !m_bPreroll) {
            // The frame a pause or seek owed is delivered, and no other is owed since: the
            // watches waiting for it are held.
            ++m_nHolds;
            SDue due = TakeDueLocked();
            lock.unlock();
            FireNotices(std::move(due));
            lock.lock();
        }
    }
}
