#include <cerrno>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <vector>

#include "output/SAviWriter.h"
#include "engine/run/SRunSink.h"
#include "engine/run/TempOutput.h"

SAviSink::SAviSink(SRunRecordPtr record, SCompressionChooser chooser)
    : m_pRecord(std::move(record)), m_chooser(std::move(chooser)) {
    m_strName = m_pRecord->m_strOutputBase + ".avi";
    m_strTemp = TempNameFor(m_strName);
}

SAviSink::~SAviSink() {
    if (m_pWriter) {
        SWriteFailures ignored;
        Finish(ignored, false);
    }
}

void SAviSink::OpenWriter() {
    if (m_pWriter) {
        return;
    }
    if (const int error = WhyNotReplaceable(m_strName)) {
        throw SOutputCreateError{"Cannot create " + m_strName + ": " +
                                 std::generic_category().message(error)};
    }
    SAviResult result;
    m_pWriter =
        SAviWriter::Create(m_strTemp, std::fabs(m_pRecord->m_dFrameRate), m_chooser, result);
    if (!m_pWriter) {
        // The writer says why, naming the file it was given.
        throw SOutputCreateError{"Cannot create " + m_strName + ": " +
                                 NameFinal(result.m_strMessage, m_strTemp, m_strName)};
    }
}

void SAviSink::Frame(int64_t, const uint8_t* rows, size_t stride) {
    Write(
        nullptr, [rows] { return rows; }, stride);
}

void SAviSink::TakeFrame(int64_t, SDeliveredFrame& frame, size_t stride) {
    Write(
        frame.Decoded(), [&frame] { return frame.Bytes(); }, stride);
}

void SAviSink::Write(const AVFrame* picture, const std::function<const uint8_t*()>& rows,
                     size_t stride) {
    OpenWriter();
    const SBitmapInfoHeader& bih = m_pRecord->m_bih;
    const size_t row = static_cast<size_t>(bih.biWidth) * 3;
    // The writer takes rows of exactly width * 3 bytes.
    auto packedRows = [&]() -> const uint8_t* {
        const uint8_t* pixels = rows();
        if (!pixels || stride == row) {
            return pixels;
        }
        thread_local std::vector<uint8_t> packed;
        packed.resize(row * bih.biHeight);
        PackRows(packed.data(), pixels, row, stride, bih.biHeight);
        return packed.data();
    };
    SAviResult written;
    if (m_pRecord->m_bMxf) {
        SImage frame{};
        frame.m_nWidth = bih.biWidth;
        frame.m_nHeight = bih.biHeight;
        frame.m_pData = const_cast<uint8_t*>(packedRows());
        if (!frame.m_pData) {
            return;  // a picture that cannot be converted is left out
        }
        SImage wide{};
        WidenMxfFrame(&frame, &wide);
        written = m_pWriter->WriteFrame(wide);
        DestroyImage(&wide);
    } else {
        // The decoder's own picture, where the codec takes it, spares the conversion to
        // BGR24 and back, and keeps what the decoder gave.
        written = m_pWriter->WriteDecoded(bih.biWidth, bih.biHeight, packedRows, picture);
    }
    if (written.m_code == EAviResult::Cancelled) {
        m_bCancelled = true;
        return;
    }
    if (!written.Ok()) {
        ++m_nFailed;
    }
    ++m_nFrames;
}

int32_t SAviSink::Finish(SWriteFailures& failures, bool) {
    if (!m_pWriter) {
        return 0;
    }
    const SAviResult result = m_pWriter->Finish();
    m_pWriter.reset();
    const bool bComplete = result.Ok();
    const std::string& error = result.m_strMessage;
    if (m_bCancelled) {
        std::remove(m_strTemp.c_str());  // declined by the user: nothing to report
        return 0;
    }
    if (m_nFailed > 0 || !bComplete) {
        std::remove(m_strTemp.c_str());
        failures.Add(error.empty() ? m_strName + ": the file could not be completed"
                                   : NameFinal(error, m_strTemp, m_strName));
        return 0;
    }
    if (!CommitTemp(m_strTemp, m_strName)) {
        failures.Add(m_strName + ": " + std::generic_category().message(errno));
        return 0;
    }
    return 1;
}
