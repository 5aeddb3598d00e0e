/*
 * Carries each decoded frame from the streaming thread to the screen and to the outputs of the
 * active mode. ProcessFrame works out the frame index, posts the picture, then queues a still for
 * the encoder pool or lets DoModeWork take the snapshot, write the AVI frame or add to the
 * average. After the last frame, or a failure, EndConversionRun takes the outputs, completes them,
 * reports and switches the mode off. Modes and counters are atomics because commands change them
 * from another thread; the shared pointers to a run's outputs are set and cleared under
 * m_outputsLock.
 */
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <vector>

#include "AccumulateFrame.h"
#include "AverageWriter.h"
#include "CQuorinDoc.h"
#include "AviOutput.h"
#include "SRunOutputs.h"
#include "StillWriters.h"

std::atomic<uint32_t> g_dwLastPump{0};

namespace {

// Formats in two passes, the first only to measure the length. That pass uses up its argument
// list, so it gets a copy and the second pass reads the original.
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

// Four digits are a minimum width: number 7 gives base_0007.png and 12345 gives base_12345.png.
std::string StillName(const std::string& base, int64_t number) {
    return Format("%s_%04d.png", base.c_str(), static_cast<int32_t>(number));
}

// The snapshot is left out: it takes one frame and switches itself off in DoSnapshot, so it has no
// run to end.
bool IsConversionMode(int32_t mode) {
    return mode == ModeSequence || mode == ModeAvi || mode == ModeAverage;
}

// Copies a frame whose rows are padded to 4 bytes into rows of exactly width * 3 bytes.
void PackRows(uint8_t* target, const uint8_t* source, size_t row, size_t stride, int32_t height) {
    for (int32_t y = 0; y < height; ++y) {
        std::memcpy(target + row * y, source + stride * y, row);
    }
}

}  // namespace

// Rounds to the nearest frame by adding 0.5 before truncating: at 400000 units a frame, 0.12 s
// gives 3.0 + 0.5 and so index 3. An unknown frame time of 0 gives index 0.
int64_t CQuorinDoc::FrameIndexFromTime(double sampleTime, int64_t frameTime) {
    if (frameTime == 0) {
        return 0;
    }
    const double value = sampleTime * 10000000.0 / static_cast<double>(frameTime) + 0.5;
    // This must come before the clamp: fmin and fmax pass over a NaN, so it would turn into the
    // upper limit and look like a frame past the end.
    if (std::isnan(value)) {
        return 0;
    }
    // Truncated toward zero to 32 bits, then widened with its sign.
    const double clamped = std::fmax(-2147483648.0, std::fmin(2147483647.0, value));
    return static_cast<int32_t>(clamped);
}

void CQuorinDoc::PumpPendingMessages() {
    const auto now = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now().time_since_epoch())
                                               .count());
    // The unsigned difference stays right when the 32-bit clock wraps: from 4294967000 to 500 it
    // gives 796 ms.
    if (static_cast<uint32_t>(now - g_dwLastPump.load()) < 2000) {
        return;
    }
    // Stored before the host is served, so that a nested call made while it works returns at once.
    g_dwLastPump = now;
    if (SAnalysisHost* host = Host()) {
        host->ServePendingWork();
    }
}

HRESULT CQuorinDoc::ProcessFrame(double sampleTime, uint8_t* buffer, int32_t length) {
    SAnalysisHost* host = Host();
    const int64_t index = FrameIndexFromTime(sampleTime, m_llFrameTime.load());
    m_llCurrentFrame = index;
    const int64_t last = m_llFrameCount.load() - 1;

    // Display gate: one frame per signal, and always the last frame. A frame that comes
    // while the analysis is not running (a step, a slider position, the frame a build
    // shows) is the one the picture rests on: always shown, or the picture would lag
    // behind the frame number that the status line shows.
    const bool bShown = m_hFrameEvent.TryWait() || index == last || m_nState.load() != StateRunning;
    if (bShown && host) {
        if (buffer && length > 0) {
            // The host gets a copy of its own, since the buffer belongs to the caller. When memory
            // is short only the picture is dropped; the position below is still posted.
            std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[length]);
            if (block) {
                std::memcpy(block.get(), buffer, static_cast<size_t>(length));
                host->PostFramePixels(std::move(block), length);
            }
        }
        host->PostFramePosition(static_cast<int32_t>(index));
    }
    // With no mode active the position follows every frame, including those the display gate held
    // back.
    if (m_nMode.load() == ModeNone && host) {
        host->PostFramePosition(static_cast<int32_t>(index));
    }

    int32_t mode = m_nMode.load();
    // After Stop nothing more is written: the run's outputs were completed there.
    if (mode == ModeNone || m_nState.load() == StateStopped) {
        return S_OK;
    }

    const SBitmapInfoHeader bih = GetFrameHeader();
    // Rows are padded to a multiple of 4 bytes: a width of 5 gives a row of 15 bytes and a stride
    // of 16.
    const size_t row = static_cast<size_t>(bih.biWidth > 0 ? bih.biWidth : 0) * 3;
    const size_t stride = (row + 3) & ~static_cast<size_t>(3);
    const int32_t height = bih.biHeight > 0 ? bih.biHeight : 0;
    if (!buffer || row == 0 || height == 0 || stride * height > static_cast<size_t>(length)) {
        return S_OK;  // not a frame of the connected format
    }

    std::string failure;
    try {
        // The writers take rows of exactly width * 3 bytes.
        uint8_t* pixels = buffer;
        // Kept between frames, so that it allocates only when a frame needs more room than before.
        // A sequence does without it, because its rows are packed straight into a buffer of the
        // pool.
        thread_local std::vector<uint8_t> packed;
        if (stride != row && mode != ModeSequence) {
            packed.resize(row * height);
            PackRows(packed.data(), buffer, row, stride, height);
            pixels = packed.data();
        }
        if (mode == ModeSequence) {
            if (auto outputs = OutputsFor(ModeSequence)) {
                if (!outputs->m_pPool) {
                    outputs->m_pPool =
                        std::make_unique<SStillEncoderPool>(&outputs->m_failures, m_bMxf);
                }
                // Stills are numbered by the run's counter, not by the frame index: with the
                // counter at 0 the first one ends in _0000.png.
                const int32_t number = m_nProcessed.fetch_add(1);
                std::vector<uint8_t> copy = outputs->m_pPool->TakeBuffer(row * height);
                PackRows(copy.data(), buffer, row, stride, height);
                outputs->m_pPool->Submit(StillName(m_strPathName, number), std::move(copy),
                                         bih.biWidth, height);
            }
        } else {
            DoModeWork(mode, index, pixels, bih);
        }
    } catch (const char* text) {
        // Only the AVI writer's constructor throws a text.
        const std::string reason = LastAviError();
        // Must be asked on this thread, as the reason is kept for the thread whose call failed.
        failure = "Cannot create " + m_strPathName + ".avi: " + (reason.empty() ? text : reason);
    } catch (const std::bad_alloc&) {
        failure = "Out of memory while converting " + m_strPathName + ".";
    }

    // Read again because the work above may have changed it: a snapshot switches its mode off, and
    // a cancelled AVI run has already been ended. The old value would end that run twice.
    mode = m_nMode.load();
    if (IsConversionMode(mode) && (!failure.empty() || index >= last)) {
        EndConversionRun(mode, failure);
    } else if (!failure.empty() && host) {
        host->MessageBox(failure, EMessageKind::Error);
    }
    return S_OK;
}

// Expects rows without padding. A text thrown by the AVI writer and bad_alloc are left to
// ProcessFrame, which turns them into the failure that ends the run.
void CQuorinDoc::DoModeWork(int32_t mode, int64_t index, uint8_t* pixels,
                            const SBitmapInfoHeader& bih) {
    const int32_t width = bih.biWidth;
    const int32_t height = bih.biHeight;
    switch (mode) {
        case ModeSnapshot:
            DoSnapshot(index, pixels, bih);
            break;
        case ModeAvi: {
            auto outputs = OutputsFor(ModeAvi);
            if (!outputs) {
                break;
            }
            // The writer is opened by the first frame of the run. The rate is passed without its
            // sign, which only tells whether positions are frame indexes or times.
            if (!outputs->m_pWriter) {
                outputs->m_strAviName = m_strPathName + ".avi";
                outputs->m_pWriter =
                    OpenAviWriter(outputs->m_strAviName, std::fabs(m_dFrameRate.load()));
                std::lock_guard<std::mutex> lock(m_outputsLock);
                // Another thread may have detached these outputs meanwhile; publishing the writer
                // then would leave m_pAviWriter pointing at one that goes away with them.
                if (m_pOutputs == outputs) {
                    m_pAviWriter = outputs->m_pWriter;
                }
            }
            bool bWritten;
            if (m_bMxf) {
                SImage frame{};
                frame.m_nWidth = width;
                frame.m_nHeight = height;
                frame.m_pData = pixels;
                SImage wide{};
                if (height == 720) {
                    WidenThreeToFour(&frame, &wide);
                } else {
                    WidenTwoToThree(&frame, &wide);
                }
                bWritten = AviWriteImage(outputs->m_pWriter, &wide);
                DestroyImage(&wide);
                DestroyImage(&frame);
            } else {
                bWritten = AviWritePixels(outputs->m_pWriter, width, height, pixels);
            }
            if (!bWritten && AviWriterCancelled(outputs->m_pWriter)) {
                // Cancel in the compression dialog: the run ends here, without a file.
                if (m_nMode.load() == ModeAvi) {
                    EndConversionRun(ModeAvi, "");
                }
                break;
            }
            // A frame that fails does not stop the run; the count keeps EndConversionRun from
            // reporting success.
            if (!bWritten) {
                ++outputs->m_nAviFramesFailed;
            }
            PumpPendingMessages();
            break;
        }
        case ModeAverage: {
            auto outputs = OutputsFor(ModeAverage);
            if (!outputs) {
                break;
            }
            // Widened before multiplying, so the product cannot overflow 32 bits: 1920 x 1080
            // gives 6220800 elements, or 24883200 bytes of floats.
            const uint64_t count = static_cast<uint64_t>(width) * height * 3;
            if (!outputs->m_pAccumulator) {
                // The byte count is limited to 32 bits, as every buffer of the output.
                if (count * sizeof(float) > 0xFFFFFFFFu) {
                    throw std::bad_alloc();
                }
                // make_unique sets every element to zero, which the sum needs as its start. The
                // adder keeps its bare pointer, which stays valid because moving the owner does
                // not move the array.
                auto sum = std::make_unique<float[]>(count);
                outputs->m_pAdder = std::make_unique<SFrameAccumulator>(sum.get(), count);
                outputs->m_pAccumulator = std::move(sum);
                outputs->m_nAccumulated = count;
                std::lock_guard<std::mutex> lock(m_outputsLock);
                if (m_pOutputs == outputs) {
                    g_pAverage = outputs->m_pAccumulator.get();
                }
            }
            // A frame of another size is neither added nor counted, so the divisor still matches
            // the sum.
            if (outputs->m_nAccumulated != count) {
                break;
            }
            outputs->m_pAdder->Add(pixels);  // summed beside the decoding of the next frames
            // The count includes this frame, as WriteAverage divides by it.
            const int32_t summed = m_nProcessed.fetch_add(1) + 1;
            if (index >= m_llFrameCount.load() - 1) {
                WriteAverage(*outputs, bih, summed);
            }
            break;
        }
        default:
            break;
    }
}

// Turns the sum into the mean and writes it, once per accumulator. The last frame calls this from
// DoModeWork and EndConversionRun calls it again; the second call finds the accumulator gone and
// returns.
void CQuorinDoc::WriteAverage(SRunOutputs& outputs, const SBitmapInfoHeader& bih, int32_t summed) {
    if (!outputs.m_pAccumulator) {
        return;
    }
    if (outputs.m_pAdder) {
        outputs.m_pAdder->Finish();  // every frame handed over is in the sum
    }
    // Guards against dividing by zero. Four frames with byte 255 sum to 4.0 and give a mean of
    // 1.0.
    if (summed > 0) {
        DivideFrames(outputs.m_pAccumulator.get(), outputs.m_nAccumulated, summed);
    }
    if (!WriteAverageVolume(outputs.m_pAccumulator.get(), bih.biWidth, m_strTitle.c_str(),
                            bih.biHeight)) {
        outputs.m_failures.Add(m_strTitle + ".dim/.ima: " + std::generic_category().message(errno));
    }
    {
        std::lock_guard<std::mutex> lock(m_outputsLock);
        // Cleared before the array is freed, and only if it still points to this one, so that the
        // array of another run stays published.
        if (g_pAverage == outputs.m_pAccumulator.get()) {
            g_pAverage = nullptr;
        }
    }
    // The adder goes first because it works on the accumulator's memory.
    outputs.m_pAdder.reset();
    outputs.m_pAccumulator.reset();
}

void CQuorinDoc::DoSnapshot(int64_t index, uint8_t* pixels, const SBitmapInfoHeader& bih) {
    int32_t expected = ModeSnapshot;
    // Switches off only the snapshot: a mode that a command has set in the meantime stays.
    m_nMode.compare_exchange_strong(expected, ModeNone);
    const std::string name = StillName(m_strPathName, index);
    std::string failure;
    // Caught here rather than in ProcessFrame, so that the graph is still paused or started below
    // when memory runs out.
    try {
        if (!ExportFrame(m_bMxf, name.c_str(), pixels, bih.biWidth, bih.biHeight)) {
            failure = name + ": " + std::generic_category().message(errno);
        }
    } catch (const std::bad_alloc&) {
        failure = name + ": out of memory";
    }

    auto control = Control();
    if (m_nState.load() == StateRunning) {
        // The state goes first: the pause wakes the run's watcher, whose completion command
        // may be served on the UI thread before this thread goes on.
        m_nState = StatePausePending;
        if (control) {
            control->Pause();
        }
    } else {
        // From any state but running, the snapshot starts the graph, and the new run needs a
        // watcher of its own to notice its end.
        if (control) {
            control->Run();
        }
        m_nState = StateRunning;
        StartCompletionWatcher();
    }

    if (SAnalysisHost* host = Host()) {
        host->MessageBox(Format("Processed frame %d -> ", static_cast<int32_t>(index)) +
                             StillName(m_strTitle, index),
                         EMessageKind::Info);
        if (!failure.empty()) {
            host->MessageBox("1 output could not be written: " + failure, EMessageKind::Error);
        }
    }
}

// Takes the outputs out of the document, completes them and tells the user the result; the mode
// goes off last, on every path.
void CQuorinDoc::EndConversionRun(int32_t mode, const std::string& failure) {
    const int32_t processed = m_nProcessed.load();
    std::shared_ptr<SRunOutputs> outputs;
    {
        // Moving the outputs out under the lock gives them to one caller only. The lock is
        // released before any message box, which could otherwise block a thread that needs it.
        std::lock_guard<std::mutex> lock(m_outputsLock);
        if (m_pOutputs && m_pOutputs->m_nMode == mode) {
            outputs = std::move(m_pOutputs);
            m_pOutputs.reset();
        }
        m_pAviWriter = nullptr;
        g_pAverage = nullptr;
    }
    // The user chose to cancel, so there is nothing to report.
    if (outputs && outputs->m_pWriter && AviWriterCancelled(outputs->m_pWriter)) {
        outputs->Finish();  // removes the file
        SwitchModeOff(mode);
        return;
    }
    SAnalysisHost* host = Host();
    auto show = [host](const std::string& text, EMessageKind kind) {
        if (host) {
            host->MessageBox(text, kind);
        }
    };

    if (!failure.empty()) {
        show(failure, EMessageKind::Error);
        if (outputs) {
            outputs->Finish();
        }
    } else {
        int32_t frames = processed;
        bool bAllWritten;
        if (mode == ModeAvi) {
            // AVI frames do not advance m_nProcessed, so the count comes from the writer, and has
            // to be read before Finish closes it.
            frames = outputs && outputs->m_pWriter ? AviFramesHandedOver(outputs->m_pWriter) : 0;
            bAllWritten = !outputs || outputs->m_nAviFramesFailed == 0;
        } else {
            if (outputs) {
                // A stream that ended early still gets its average.
                if (mode == ModeAverage) {
                    WriteAverage(*outputs, GetFrameHeader(), processed);
                }
                outputs->Finish();  // every still is written before the report
            }
            // Counted after Finish, since stills are encoded in the background and can fail until
            // then.
            bAllWritten = !outputs || outputs->m_failures.Count() == 0;
        }
        // A run that wrote nothing, or lost some of its outputs, is not reported as done:
        // the failures below say what is missing.
        if (frames == 0) {
            show("No frame of " + m_strPathName + " could be decoded: nothing was written.",
                 EMessageKind::Error);
        } else if (bAllWritten) {
            show(mode == ModeAvi ? Format("%d frames processed", frames)
                                 : Format("Process finished. %d frames total.", processed),
                 EMessageKind::Info);
        }
        if (mode == ModeAvi && outputs) {
            outputs->Finish();  // completes the file
        }
    }
    if (outputs) {
        // Each path above has called Finish by now, so a failure recorded while completing the
        // files is in the summary too.
        const std::string summary = outputs->m_failures.Summary();
        if (!summary.empty()) {
            show(summary, EMessageKind::Error);
        }
        outputs.reset();
    }
    SwitchModeOff(mode);
}
