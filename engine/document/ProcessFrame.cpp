#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <vector>

#include "output/AverageWriter.h"
#include "engine/document/CQuorinDoc.h"
#include "engine/document/CallingFrame.h"
#include "engine/run/TempOutput.h"
#include "engine/run/SRunOutputs.h"
#include "output/StillWriters.h"
#include "engine/source/SDeliveredFrame.h"

namespace {

thread_local uint64_t t_nCallingGeneration = 0;

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) {
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    va_end(args);
    return text;
}

}  // namespace

int64_t CQuorinDoc::FrameIndexFromTime(double sampleTime, int64_t frameTime) {
    if (frameTime == 0) {
        return 0;
    }
    const double value = sampleTime * 10000000.0 / static_cast<double>(frameTime) + 0.5;
    if (std::isnan(value)) {
        return 0;
    }
    // Truncated toward zero to 32 bits, then widened with its sign.
    const double clamped = std::fmax(-2147483648.0, std::fmin(2147483647.0, value));
    return static_cast<int32_t>(clamped);
}

SCallingFrame::SCallingFrame(uint64_t generation) {
    t_nCallingGeneration = generation;
}

SCallingFrame::~SCallingFrame() {
    t_nCallingGeneration = 0;
}

uint64_t CallingGeneration() {
    return t_nCallingGeneration;
}

void CQuorinDoc::DeliverFrame(uint64_t generation, const SRunRecordPtr& record, double sampleTime,
                              SDeliveredFrame& frame) {
    if (!m_gate.Enter(generation)) {
        return;
    }
    {
        SCallingFrame calling(generation);
        ProcessFrame(sampleTime, frame, record);
    }
    m_gate.Leave();
}

bool CQuorinDoc::ForCurrentFrame(
    const std::function<void(const std::shared_ptr<SFrameSource>&)>& fn) {
    std::lock_guard<std::mutex> lock(m_graphLock);
    const uint64_t calling = CallingGeneration();
    if (calling != 0 && (calling != m_nGeneration || !m_gate.IsCurrent(calling))) {
        return false;
    }
    fn(m_pSource);
    return true;
}

void CQuorinDoc::SetFrameHook(std::function<void(int64_t)> hook) {
    std::lock_guard<std::mutex> lock(m_hookLock);
    m_fnFrameHook = std::move(hook);
}

void CQuorinDoc::ProcessFrame(double sampleTime, SDeliveredFrame& frame,
                              const SRunRecordPtr& record) {
    // Everything about the file and the run comes from the record of the install
    // delivering this frame, which no other thread changes. A frame that entered the
    // callback before an open or a build replaced its install may still be on its way
    // here: it belongs to no picture, position or run of the new one.
    SAnalysisHost* host = Host();
    const int64_t index = FrameIndexFromTime(sampleTime, record->m_llFrameTime);
    const bool bCurrent = ForCurrentFrame([&](const std::shared_ptr<SFrameSource>&) {
        m_llCurrentFrame = index;
        // The step asked for has arrived, or the source runs on: steps go from the frame
        // shown.
        int64_t target = m_llStepTarget.load();
        if (target >= 0 && (target == index || m_nState.load() != StatePaused)) {
            m_llStepTarget.compare_exchange_strong(target, -1);
        }
    });
    if (!bCurrent) {
        return;
    }
    const uint64_t generation = CallingGeneration();
    const std::shared_ptr<std::atomic<uint64_t>> viewGeneration = m_pViewGeneration;
    const int64_t last = record->m_llFrameCount - 1;

    // Display gate: one frame per signal, and always the last frame. A frame that comes
    // while the analysis is not running (a step, a slider position, the frame a build
    // shows) is the one the picture rests on: always shown, or the picture would lag
    // behind the frame number that the status line shows.
    const bool bShown = m_hFrameEvent.TryWait() || index == last || m_nState.load() != StateRunning;
    // The frame's bytes are converted only for what needs them below.
    const int32_t length = frame.Length();
    if (bShown && host) {
        ForgetRestFrame();
        const uint8_t* buffer = host->ShowsPictures() ? frame.Bytes() : nullptr;
        if (buffer && length > 0) {
            std::shared_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[length]);
            if (block) {
                std::memcpy(block.get(), buffer, static_cast<size_t>(length));
                host->PostToUi([host, block, length, generation, viewGeneration] {
                    if (viewGeneration->load() == generation) {
                        host->ShowFramePixels(block.get(), length);
                    }
                });
            }
        }
    } else if (m_nMode.load() == ModeNone && host) {
        // The status line names every frame of a preview run: a pause may rest on this
        // one, which the picture then has to show.
        KeepRestFrame(frame.Bytes(), length, index);
    }
    const auto position = static_cast<int32_t>(index);
    SFrameFacts facts;
    facts.m_nIndex = position;
    facts.m_dSeconds = sampleTime;
    if (const AVFrame* decoded = frame.Decoded()) {
        facts.m_cType = av_get_picture_type_char(decoded->pict_type);
        facts.m_bKey = decoded->key_frame != 0;
    }
    auto postPosition = [host, position, facts, generation, viewGeneration] {
        host->PostToUi([host, position, facts, generation, viewGeneration] {
            // A frame of an install since replaced names no frame of the new one.
            if (viewGeneration->load() == generation) {
                host->ShowFramePosition(position);
                host->ShowFrameFacts(facts);
            }
        });
    };
    if (bShown && host) {
        postPosition();
    }
    // Preview frames post their position again, shown or not.
    if (m_nMode.load() == ModeNone && host) {
        postPosition();
    }
    // A pause that came while this frame was on its way rests on it.
    if (!bShown && IsPausing()) {
        ShowRestFrame();
    }

    std::function<void(int64_t)> hook;
    {
        std::lock_guard<std::mutex> lock(m_hookLock);
        hook = m_fnFrameHook;
    }
    if (hook) {
        hook(index);
    }

    int32_t mode = m_nMode.load();
    // After Stop nothing more is written: the run's outputs were completed there.
    if (mode == ModeNone || m_nState.load() == StateStopped) {
        return;
    }

    const SBitmapInfoHeader& bih = record->m_bih;
    const size_t row = static_cast<size_t>(bih.biWidth > 0 ? bih.biWidth : 0) * 3;
    const size_t stride = (row + 3) & ~static_cast<size_t>(3);
    const int32_t height = bih.biHeight > 0 ? bih.biHeight : 0;
    if ((!frame.Picture() && !frame.Bytes()) || row == 0 || height == 0 ||
        stride * height > static_cast<size_t>(length)) {
        return;  // not a frame of the installed format
    }

    std::string failure;
    bool bCancelled = false;
    try {
        if (mode == ModeSnapshot) {
            uint8_t* buffer = frame.Bytes();
            if (!buffer) {
                return;  // a picture that cannot be converted is not written
            }
            // The still writer takes rows of exactly width * 3 bytes.
            uint8_t* pixels = buffer;
            thread_local std::vector<uint8_t> packed;
            if (stride != row) {
                packed.resize(row * height);
                PackRows(packed.data(), buffer, row, stride, height);
                pixels = packed.data();
            }
            DoSnapshot(*record, index, pixels);
        } else if (IsConversionMode(mode) &&
                   record->m_selection.Holds(index, record->m_llFrameCount)) {
            if (auto outputs = OutputsFor(mode, record)) {
                // Stills are numbered by the run's counter; a run over a
                // part of the video keeps the frames' own numbers.
                const int32_t counter = mode == ModeAvi ? 0 : m_nProcessed.fetch_add(1);
                const int64_t number = record->m_selection.IsWhole() ? counter : index;
                outputs->m_pSink->TakeFrame(number, frame, stride);
                std::lock_guard<std::mutex> lock(m_outputsLock);
                if (m_pOutputs == outputs) {
                    if (auto* avi = dynamic_cast<SAviSink*>(outputs->m_pSink.get())) {
                        m_pAviWriter = avi->Writer();
                        bCancelled = avi->Cancelled();
                    } else if (auto* sum = dynamic_cast<SAverageSink*>(outputs->m_pSink.get())) {
                        g_pAverage = sum->Accumulator();
                    }
                }
            }
        }
    } catch (const SOutputCreateError& error) {
        failure = error.m_strText;
    } catch (const std::bad_alloc&) {
        failure = "Out of memory while converting " + record->m_strPathName + ".";
    }

    mode = m_nMode.load();
    // Only a frame of the install built for this run ends it, and only while that install
    // is current: its delivery is cut here, under the same lock a new install takes.
    bool bEnds = IsConversionMode(mode) && record->m_nMode == mode &&
                 (!failure.empty() || bCancelled || index >= record->LastFrame());
    if (bEnds) {
        bEnds = ForCurrentFrame([&](const std::shared_ptr<SFrameSource>&) {
            m_gate.SetCurrent(0);
            m_bRunEnding = true;
        });
    }
    if (bEnds) {
        EndConversionRun(mode, failure, record->m_strPathName);
    } else if (!failure.empty() && host) {
        host->MessageBox(failure, EMessageKind::Error);
    }
}

void CQuorinDoc::KeepRestFrame(const uint8_t* buffer, int32_t length, int64_t index) {
    std::lock_guard<std::mutex> lock(m_restLock);
    ++*m_pRestSerial;
    m_llRestIndex = -1;
    if (!buffer || length <= 0) {
        return;
    }
    try {
        // One buffer for the whole run: the same size every frame.
        m_restPixels.assign(buffer, buffer + length);
    } catch (const std::bad_alloc&) {
        return;
    }
    m_llRestIndex = index;
    m_nRestGeneration = CallingGeneration();
}

void CQuorinDoc::ForgetRestFrame() {
    std::lock_guard<std::mutex> lock(m_restLock);
    ++*m_pRestSerial;
    m_llRestIndex = -1;
}

bool CQuorinDoc::IsPausing() const {
    const int32_t state = m_nState.load();
    return state == StatePausePending || state == StatePaused;
}

void CQuorinDoc::ShowRestFrame() {
    SAnalysisHost* host = Host();
    std::shared_ptr<uint8_t[]> block;
    int32_t length = 0;
    int32_t position = 0;
    uint64_t generation = 0;
    uint64_t serial = 0;
    {
        std::lock_guard<std::mutex> lock(m_restLock);
        if (m_llRestIndex < 0 || !host) {
            return;
        }
        position = static_cast<int32_t>(m_llRestIndex);
        generation = m_nRestGeneration;
        serial = m_pRestSerial->load();
        m_llRestIndex = -1;
        length = static_cast<int32_t>(m_restPixels.size());
        block.reset(new (std::nothrow) uint8_t[m_restPixels.size()]);
        if (block) {
            std::memcpy(block.get(), m_restPixels.data(), m_restPixels.size());
        }
    }
    // A frame of an install since replaced is not the one the analysis rests on.
    if (!m_gate.IsCurrent(generation)) {
        return;
    }
    const std::shared_ptr<std::atomic<uint64_t>> viewGeneration = m_pViewGeneration;
    // Picture and position go together, and only while no later frame has been shown or
    // kept: this may run on the UI thread while a last frame is still on its way, whose
    // own picture and position then stand.
    host->PostToUi(
        [host, block, length, position, serial, shown = m_pRestSerial, generation, viewGeneration] {
            if (shown->load() != serial || viewGeneration->load() != generation) {
                return;
            }
            if (block) {
                host->ShowFramePixels(block.get(), length);
            }
            host->ShowFramePosition(position);
        });
}

void CQuorinDoc::DoSnapshot(const SRunRecord& record, int64_t index, uint8_t* pixels) {
    // The snapshot asked for is taken by a frame of the install current now, or by none.
    if (!ForCurrentFrame([&](const std::shared_ptr<SFrameSource>&) {
            int32_t expected = ModeSnapshot;
            m_nMode.compare_exchange_strong(expected, ModeNone);
        })) {
        return;
    }
    const EStillFormat format = m_eSnapshotFormat.load();
    const std::string name = StillName(record.m_strOutputBase, index, format);
    std::string failure;
    // A frame asked for by number that does not decode is skipped by the decoder, which
    // delivers the next one that does: that one is not written under the number asked for.
    // (Only where positions are frame numbers; media times may round to a neighbour.)
    const int64_t target = m_llSnapshotFrame.exchange(-1);
    const bool bOtherFrame = target >= 0 && record.m_dFrameRate > 0 && index != target;
    try {
        if (bOtherFrame) {
            failure = Format("frame %d of ", static_cast<int32_t>(target)) + record.m_strPathName +
                      " could not be decoded (the decoder skips it; the next frame that decodes "
                      "is " +
                      std::to_string(index) + "): nothing was written";
        } else if (!ExportFrameAtomically(record.m_bMxf, name, pixels, record.m_bih.biWidth,
                                          record.m_bih.biHeight, record.m_eStillCompression,
                                          m_nSnapshotJpegQuality.load())) {
            failure = name + ": " + std::generic_category().message(errno);
        }
    } catch (const std::bad_alloc&) {
        failure = name + ": out of memory";
    }

    // The source goes on (or holds) only while it is still this frame's: an install made
    // while the still was written keeps its own state.
    ForCurrentFrame([&](const std::shared_ptr<SFrameSource>& source) {
        if (m_bSnapshotHere.exchange(false) && m_nState.load() == StatePaused) {
            // Asked for at a position of a paused source: it stays there.
        } else if (m_nState.load() == StateRunning) {
            // The state goes first: the pause ends the run's watch, whose completion
            // command may be served on the UI thread before this thread goes on.
            m_nState = StatePausePending;
            if (source) {
                source->Pause();
            }
        } else {
            if (source) {
                source->Run();
            }
            m_nState = StateRunning;
            WatchSource(source, m_nGeneration);
        }
    });

    SRunResult result;
    result.m_nMode = ModeSnapshot;
    result.m_nFrames = 1;
    result.m_nFilesWritten = failure.empty() ? 1 : 0;
    result.m_nFailures = failure.empty() ? 0 : 1;
    result.m_strFailure = failure;
    SAnalysisHost* host = Host();
    // Said once the still is in place under its name, or that it failed.
    if (host && failure.empty()) {
        host->MessageBox(Format("Processed frame %d -> ", static_cast<int32_t>(index)) +
                             StillName(record.m_strTitle, index, format),
                         EMessageKind::Info);
    } else if (host && bOtherFrame) {
        host->MessageBox(failure, EMessageKind::Error);
    } else if (host) {
        host->MessageBox(
            Format("Frame %d could not be written: ", static_cast<int32_t>(index)) + failure,
            EMessageKind::Error);
    }
    SUiLink::NowOrQueue(host, [result](SAnalysisHost& ui) { ui.RunEnded(result); });
}

void CQuorinDoc::EndConversionRun(int32_t mode, const std::string& failure,
                                  const std::string& path) {
    // The run's source delivers nothing more: no frame after the end reaches an output.
    m_gate.SetCurrent(0);
    m_bRunEnding = true;
    const int32_t processed = m_nProcessed.load();
    std::shared_ptr<SRunOutputs> outputs;
    {
        std::lock_guard<std::mutex> lock(m_outputsLock);
        if (m_pOutputs && m_pOutputs->m_nMode == mode) {
            outputs = std::move(m_pOutputs);
            m_pOutputs.reset();
        }
        m_pAviWriter = nullptr;
        g_pAverage = nullptr;
    }
    SAnalysisHost* host = Host();
    auto* avi = outputs ? dynamic_cast<SAviSink*>(outputs->m_pSink.get()) : nullptr;
    if (avi && avi->Cancelled()) {
        // Cancel in the compression dialog: no file and no message; the mode goes off.
        outputs->Finish(false);
        SRunResult result;
        result.m_nMode = mode;
        m_ui.NowOrQueueToDoc(host,
                             [mode, result](CQuorinDoc& doc) { doc.OnRunEnded(mode, result); });
        return;
    }
    auto show = [host](const std::string& text, EMessageKind kind) {
        if (host) {
            host->MessageBox(text, kind);
        }
    };

    SRunResult result;
    result.m_nMode = mode;
    if (!failure.empty()) {
        show(failure, EMessageKind::Error);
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
        int32_t frames = processed;
        if (mode == ModeAvi) {
            frames = avi ? avi->Frames() : 0;
        }
        const bool bAllWritten = !outputs || outputs->m_failures.Count() == 0;
        // A run that wrote nothing, or lost some of its outputs, is not reported as done:
        // the failures below say what is missing.
        if (frames == 0) {
            const std::string text =
                "No frame of " + path + " could be decoded: nothing was written.";
            show(text, EMessageKind::Error);
            result.m_nFailures = 1;
            result.m_strFailure = text;
        } else if (bAllWritten) {
            show(mode == ModeAvi ? Format("%d frames processed", frames)
                                 : Format("Process finished. %d frames total.", processed),
                 EMessageKind::Info);
        }
        result.m_nFrames = frames;
    }
    if (outputs) {
        const std::string summary = outputs->m_failures.Summary();
        if (!summary.empty()) {
            show(summary, EMessageKind::Error);
            result.m_nFailures += outputs->m_failures.Count();
            if (result.m_strFailure.empty()) {
                result.m_strFailure = summary;
            }
        }
        outputs.reset();
    }
    // The mode goes off and the next build is made on the UI thread, after the message.
    m_ui.NowOrQueueToDoc(host, [mode, result](CQuorinDoc& doc) { doc.OnRunEnded(mode, result); });
}

void CQuorinDoc::OnRunEnded(int32_t mode, const SRunResult& result) {
    m_bRunEnding = false;
    int32_t expected = mode;
    if (m_bRebuildAfterRun.load()) {
        SwitchModeOff(mode);
    } else if (m_nMode.compare_exchange_strong(expected, ModeNone)) {
        View([](SAnalysisHost& host) { host.EnableSlider(true); });
    }
    View([result](SAnalysisHost& host) { host.RunEnded(result); });
}
