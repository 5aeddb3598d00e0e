#include "engine/run/SRun.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include "engine/run/ProcessingMode.h"
#include "engine/run/TempOutput.h"
#include "engine/source/SDeliveredFrame.h"
#include "engine/source/SFrameSource.h"

namespace {

// How often a conversion reports the frame it has reached, beside the frames it shows.
constexpr std::chrono::milliseconds kProgressEvery(40);

// The frame's picture type and key-frame mark, where the decoder gave its picture (as
// stored: a turned frame is the same picture).
SFrameFacts FactsOf(const SFrameStamp& stamp, SDeliveredFrame& frame) {
    SFrameFacts facts;
    facts.m_nIndex = static_cast<int32_t>(stamp.m_llIndex);
    facts.m_dSeconds = stamp.m_dSeconds;
    if (const AVFrame* decoded = frame.Stored()) {
        facts.m_cType = av_get_picture_type_char(decoded->pict_type);
        facts.m_bKey = decoded->key_frame != 0;
    }
    return facts;
}

// Whether picture has the run's format (its size and pixels; any stride).
bool OfFormat(const SPicture& picture, const SPictureFormat& format) {
    return !picture.Empty() && !format.Empty() && picture.m_format.m_nWidth == format.m_nWidth &&
           picture.m_format.m_nHeight == format.m_nHeight &&
           picture.m_format.m_ePixels == format.m_ePixels;
}

// A packed copy of the picture for the view, into shown; nothing when memory ran out.
void CopyPixels(const SPicture& picture, SFrameShown& shown) {
    if (picture.Empty()) {
        return;
    }
    const SPictureFormat packed = picture.m_format.WithPackedRows();
    std::shared_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[packed.Bytes()]);
    if (block) {
        CopyPictureRows(picture, block.get(), packed.RowBytes());
        shown.m_pPixels = std::move(block);
        shown.m_format = packed;
    }
}

// The message and result of a run cut short, once its outputs are completed.
SRunEnded CutShortReport(SRunOutputs& outputs, int32_t written) {
    SRunEnded ended;
    ended.m_bCutShort = true;
    ended.m_pRecord = outputs.m_pRecord;
    SRunResult& result = ended.m_result;
    result.m_nMode = outputs.m_nMode;
    result.m_nFrames = outputs.m_pSink ? outputs.m_pSink->Frames() : 0;
    result.m_nFilesWritten = written;
    result.m_nFailures = outputs.m_failures.Count();
    result.m_strFailure = outputs.m_failures.Summary();
    std::string text = "Process stopped. ";
    switch (outputs.m_nMode) {
        case ModeSequence:
            text += written == 0   ? std::string("No still was written.")
                    : written == 1 ? std::string("The 1 still written is kept.")
                                   : "The " + std::to_string(written) + " stills written are kept.";
            break;
        case ModeAvi:
            text += outputs.m_pRecord->m_strOutputBase + ".avi was not written.";
            break;
        default:
            text += "No average was written.";
            break;
    }
    if (!result.m_strFailure.empty()) {
        text += " " + result.m_strFailure;
    }
    ended.m_messages.push_back(
        {text, result.m_nFailures > 0 ? EMessageKind::Error : EMessageKind::Info});
    return ended;
}

}  // namespace

SRun::SRun(SEventTag tag, SRunRecordPtr record, std::shared_ptr<SRunPort> port,
           std::weak_ptr<SFrameSource> source)
    : m_tag(tag),
      m_pRecord(std::move(record)),
      m_pPort(std::move(port)),
      m_pSource(std::move(source)),
      m_bShowsPictures(m_pPort->ShowsPictures()) {}

void SRun::SetPausing(bool bPausing) {
    {
        std::lock_guard lock(m_mutex);
        m_bPausing = bPausing;
    }
    // A paced frame waiting for its time is the one the pause rests on: it goes now.
    m_paceWake.notify_all();
}

void SRun::SetPaced(bool bPaced) {
    {
        std::lock_guard lock(m_mutex);
        m_bPaced = bPaced;
        m_bClockSet = false;
    }
    m_paceWake.notify_all();
}

void SRun::WaitForFrameTime(const SFrameStamp& stamp) {
    // The frame's own presentation time, so that a variable rate plays as recorded.
    const double time = stamp.m_llPts != AV_NOPTS_VALUE && stamp.m_timeBase.den > 0
                            ? static_cast<double>(stamp.m_llPts) * av_q2d(stamp.m_timeBase)
                            : stamp.m_dSeconds;
    const auto now = std::chrono::steady_clock::now();
    std::unique_lock lock(m_mutex);
    if (!m_bPaced || m_bPausing || m_bEnded) {
        return;
    }
    using SSeconds = std::chrono::duration<double>;
    // The clock starts at the first frame, and again after a jump (a seek while playing,
    // times that go back) or where decoding fell far behind: it never rushes to catch up.
    const bool bJump = !m_bClockSet || time < m_dLastTime || time - m_dLastTime > 1.0;
    const auto due = m_tClock + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    SSeconds(time - m_dClockTime));
    if (bJump || now - due > std::chrono::milliseconds(250)) {
        m_bClockSet = true;
        m_tClock = now;
        m_dClockTime = time;
        m_dLastTime = time;
        return;
    }
    m_dLastTime = time;
    m_paceWake.wait_until(lock, due, [this] { return !m_bPaced || m_bPausing || m_bEnded; });
}

void SRun::ArmSnapshot(const SSnapshotRequest& request) {
    std::lock_guard lock(m_mutex);
    m_bSnapshot = true;
    m_snapshot = request;
}

void SRun::OnFrame(const SFrameStamp& stamp, SDeliveredFrame& frame) {
    const SRunRecord& record = *m_pRecord;
    const int64_t index = stamp.m_llIndex;
    if (stamp.m_bRunning) {
        WaitForFrameTime(stamp);
    }
    // Display gate: one frame per tick, and always the last frame. A frame delivered while
    // the source is not running (a step, a slider position, the frame a build shows) is
    // the one the picture rests on: always shown, or the picture would lag behind the
    // frame number beside it.
    const bool bShown =
        m_bShowNext.exchange(false) || index == record.m_llFrameCount - 1 || !stamp.m_bRunning;
    // A snapshot takes a frame delivered after it was asked for: one already posted, which
    // the user may be looking at when asking, is not the next one. One asked for at a
    // position leaves frames before it (the pre-roll of the build, still on its way) alone,
    // and of a paused source it takes the frame its seek delivers: a frame still on its way
    // from running (the one a pause rests on) is not it, whatever its index.
    SSnapshotRequest snapshot;
    bool bSnapshot = false;
    {
        std::lock_guard lock(m_mutex);
        const int64_t target = m_snapshot.m_llTarget;
        const bool bTarget = target < 0 || index == target ||
                             (index > target && !(m_snapshot.m_bStayHere && stamp.m_bRunning));
        if (m_bSnapshot && bTarget) {
            std::swap(bSnapshot, m_bSnapshot);
            snapshot = m_snapshot;
        }
    }
    Present(stamp, frame, bShown);
    if (m_fnHook) {
        m_fnHook(index);
    }
    if (bSnapshot) {
        TakeSnapshot(snapshot, stamp, frame);
        return;
    }
    if (!IsConversionMode(record.m_nMode) ||
        !record.m_selection.Holds(index, record.m_llFrameCount)) {
        return;
    }
    // Rows without a decoded picture behind them are looked at; a decoded picture is
    // converted only when a sink needs its rows.
    const bool bOfFormat = frame.Stored()
                               ? frame.Format() == record.m_format && !record.m_format.Empty()
                               : OfFormat(frame.Converted(), record.m_format);
    if (!bOfFormat) {
        return;  // not a frame of the run's format
    }
    std::string failure;
    bool bCancelled = false;
    try {
        std::shared_ptr<SRunOutputs> outputs = Outputs();
        if (!outputs) {
            return;  // cut short: nothing more is written
        }
        // Stills of a whole run are numbered by the run's counter; a run over a part of
        // the video keeps the frames' own numbers.
        const int32_t counter = record.m_nMode == ModeAvi ? 0 : m_nProcessed.load();
        ++m_nProcessed;
        const int64_t number = record.m_selection.IsWhole() ? counter : index;
        outputs->m_pSink->TakeFrame(number, frame);
        if (auto* avi = dynamic_cast<SAviSink*>(outputs->m_pSink.get())) {
            bCancelled = avi->Cancelled();
        }
    } catch (const SOutputCreateError& error) {
        failure = error.m_strText;
    } catch (const std::bad_alloc&) {
        failure = "Out of memory while converting " + record.m_strPathName + ".";
    }
    if (!failure.empty() || bCancelled || index >= record.LastFrame()) {
        End(failure);
    }
}

void SRun::Present(const SFrameStamp& stamp, SDeliveredFrame& frame, bool bShown) {
    const bool bPreview = m_pRecord->m_nMode == ModeNone;
    SFrameShown shown;
    shown.m_llSerial = ++m_llSerial;
    shown.m_stamp = stamp;
    shown.m_facts = FactsOf(stamp, frame);
    shown.m_nProcessed = m_nProcessed;
    // Converted only for what needs the picture: the view, or the rest of a preview.
    const SPicture picture =
        m_bShowsPictures && (bShown || bPreview) ? frame.Converted() : SPicture{};
    {
        std::lock_guard lock(m_mutex);
        // A frame that comes while a pause is on its way is the one the pause rests on.
        if (!bShown && m_bPausing) {
            bShown = true;
        }
        if (bShown) {
            m_llRestSerial = -1;
        } else if (bPreview && !picture.Empty()) {
            try {
                // One buffer for the whole run: the same size every frame.
                m_restFormat = picture.m_format.WithPackedRows();
                m_rest.resize(m_restFormat.Bytes());
                CopyPictureRows(picture, m_rest.data(), m_restFormat.RowBytes());
                m_llRestSerial = shown.m_llSerial;
                m_restStamp = stamp;
                m_restFacts = shown.m_facts;
            } catch (const std::bad_alloc&) {
                m_llRestSerial = -1;
            }
        }
    }
    const auto now = std::chrono::steady_clock::now();
    if (bShown) {
        CopyPixels(picture, shown);
        m_tReported = now;
        Post(std::move(shown));
    } else if (bPreview) {
        // The status line names every frame of a preview run.
        Post(std::move(shown));
    } else if (now - m_tReported >= kProgressEvery) {
        // A conversion tells how far it has come between the frames it shows.
        shown.m_bProgressOnly = true;
        m_tReported = now;
        Post(std::move(shown));
    }
}

void SRun::ShowRestFrame() {
    SFrameShown shown;
    std::vector<uint8_t> rest;
    SPictureFormat format;
    {
        std::lock_guard lock(m_mutex);
        if (m_llRestSerial < 0) {
            return;
        }
        shown.m_llSerial = m_llRestSerial;
        shown.m_stamp = m_restStamp;
        shown.m_facts = m_restFacts;
        rest = m_rest;
        format = m_restFormat;
        m_llRestSerial = -1;
    }
    CopyPixels(SPicture{format, rest.data()}, shown);
    Post(std::move(shown));
}

void SRun::TakeSnapshot(const SSnapshotRequest& request, const SFrameStamp& stamp,
                        SDeliveredFrame& frame) {
    const SRunRecord& record = *m_pRecord;
    const int64_t index = stamp.m_llIndex;
    SSnapshotTaken taken;
    taken.m_llIndex = index;
    taken.m_bStayHere = request.m_bStayHere;
    const EStillFormat format = request.m_format.m_eFormat;
    const bool bOwnPlace = !request.m_strOutputBase.empty();
    taken.m_strName =
        StillName(bOwnPlace ? request.m_strOutputBase : record.m_strOutputBase, index, format);
    taken.m_strTitleName = StillName(record.m_strTitle, index, format);
    // A frame asked for by number that does not decode is skipped by the decoder, which
    // delivers the next one that does: that one is not written under the number asked for.
    // (Only where positions are frame numbers; media times may round to a neighbour.)
    taken.m_bOtherFrame =
        request.m_llTarget >= 0 && record.m_dFrameRate > 0 && index != request.m_llTarget;
    try {
        if (taken.m_bOtherFrame) {
            taken.m_strFailure =
                "frame " + std::to_string(static_cast<int32_t>(request.m_llTarget)) + " of " +
                record.m_strPathName +
                " could not be decoded (the decoder skips it; the next frame that decodes is " +
                std::to_string(index) + "): nothing was written";
        } else if (const SPicture picture = frame.Converted();
                   !OfFormat(picture, record.m_format)) {
            taken.m_strFailure = taken.m_strName + ": the frame could not be converted";
        } else {
            // The still is written from the frame's rows as they are.
            if (!ExportFrameAtomically(
                    record.m_bMxf, taken.m_strName, picture,
                    bOwnPlace ? request.m_eCompression : record.m_eStillCompression,
                    request.m_format.m_nJpegQuality)) {
                taken.m_strFailure =
                    taken.m_strName + ": " + std::generic_category().message(errno);
            }
        }
    } catch (const std::bad_alloc&) {
        taken.m_strFailure = taken.m_strName + ": out of memory";
    }
    Post(std::move(taken));
    // The source holds on the still's frame: the document decides what follows.
    if (auto source = m_pSource.lock()) {
        source->Pause();
    }
}

std::shared_ptr<SRunOutputs> SRun::Outputs() {
    std::lock_guard lock(m_mutex);
    if (m_bEnded) {
        return nullptr;
    }
    if (!m_pOutputs) {
        std::weak_ptr<SRunPort> port = m_pPort;
        SCompressionChooser chooser = [port](const std::vector<SAviCodecInfo>& codecs, int width,
                                             int height, SCompressOptions& options) {
            auto asked = port.lock();
            return asked && asked->ChooseCompression(codecs, width, height, options);
        };
        m_pOutputs = std::make_shared<SRunOutputs>(m_pRecord->m_nMode, m_pRecord, chooser);
    }
    return m_pOutputs;
}

std::shared_ptr<SRunOutputs> SRun::CutShort() {
    std::shared_ptr<SRunOutputs> outputs;
    {
        std::lock_guard lock(m_mutex);
        m_bEnded = true;
        outputs = std::move(m_pOutputs);
    }
    m_paceWake.notify_all();
    if (outputs) {
        // Whoever lets go of them last completes them, then the user is told.
        outputs->m_fnCutShort = [port = m_pPort, tag = m_tag](SRunOutputs& cut, int32_t written) {
            port->Post(tag, CutShortReport(cut, written));
        };
    }
    return outputs;
}

void SRun::End(const std::string& failure) {
    std::shared_ptr<SRunOutputs> outputs;
    {
        std::lock_guard lock(m_mutex);
        if (m_bEnded) {
            return;
        }
        m_bEnded = true;
        outputs = std::move(m_pOutputs);
    }
    const SRunRecord& record = *m_pRecord;
    const int32_t mode = record.m_nMode;
    SRunEnded ended;
    ended.m_pRecord = m_pRecord;
    SRunResult& result = ended.m_result;
    result.m_nMode = mode;
    auto* avi = outputs ? dynamic_cast<SAviSink*>(outputs->m_pSink.get()) : nullptr;
    if (avi && avi->Cancelled()) {
        // Cancel in the compression dialog: no file and no message; the mode goes off.
        outputs->Finish(false);
        Post(std::move(ended));
        return;
    }
    auto say = [&](const std::string& text, EMessageKind kind) {
        ended.m_messages.push_back({text, kind});
    };
    if (!failure.empty()) {
        say(failure, EMessageKind::Error);
        result.m_nFailures = 1;
        result.m_strFailure = failure;
        if (outputs) {
            result.m_nFilesWritten = outputs->Finish(false);  // a run that failed writes no average
            result.m_nFrames = outputs->m_pSink ? outputs->m_pSink->Frames() : 0;
        }
    } else {
        // Every file is complete and in place (every still written, the AVI file closed,
        // the average written, also for a stream that ended early) before the report.
        if (outputs) {
            result.m_nFilesWritten = outputs->Finish();
        }
        const int32_t frames = mode == ModeAvi ? (avi ? avi->Frames() : 0) : m_nProcessed.load();
        const bool bAllWritten = !outputs || outputs->m_failures.Count() == 0;
        // A run that wrote nothing, or lost some of its outputs, is not reported as done:
        // the failures below say what is missing.
        if (frames == 0) {
            const std::string text =
                "No frame of " + record.m_strPathName + " could be decoded: nothing was written.";
            say(text, EMessageKind::Error);
            result.m_nFailures = 1;
            result.m_strFailure = text;
        } else if (bAllWritten) {
            say(mode == ModeAvi ? std::to_string(frames) + " frames processed"
                                : "Process finished. " + std::to_string(frames) + " frames total.",
                EMessageKind::Info);
        }
        result.m_nFrames = frames;
    }
    if (outputs) {
        const std::string summary = outputs->m_failures.Summary();
        if (!summary.empty()) {
            say(summary, EMessageKind::Error);
            result.m_nFailures += outputs->m_failures.Count();
            if (result.m_strFailure.empty()) {
                result.m_strFailure = summary;
            }
        }
    }
    Post(std::move(ended));
}
