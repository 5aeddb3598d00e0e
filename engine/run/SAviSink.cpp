/*
 * Writes the frames of a run into one AVI file, named for the part when the run covers only part
 * of a video. The first frame opens the writer on a temporary file, and both frame entry points
 * feed Write, which counts frames and failures. Finish then either commits the temporary file
 * under its final name or drops it. A part also gets a trailer, built from the run record, the
 * frame count and the compression chosen, before that commit.
 */
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "output/SAviWriter.h"
#include "output/SImage.h"
#include "engine/run/SPartFile.h"
#include "engine/run/SRunSink.h"
#include "engine/run/TempOutput.h"

SAviSink::SAviSink(SRunRecordPtr record, SCompressionChooser chooser)
    : m_pRecord(std::move(record)), m_chooser(std::move(chooser)) {
    const SFrameSelection& selection = m_pRecord->m_selection;
    m_strName = selection.IsPart()
                    ? PartFileName(m_pRecord->m_strOutputBase, selection.m_llPartFirst,
                                   selection.m_llPartLast, EPartKind::Avi)
                    : m_pRecord->m_strOutputBase + ".avi";
    // The wrapper captures this, so the sink has to stay at one address while the chooser can
    // still be called. The original chooser is moved into the capture before m_chooser is
    // overwritten.
    if (selection.IsPart() && m_chooser) {
        // The part file names the compression, so that only parts of one choice are joined.
        m_chooser = [this, chooser = std::move(m_chooser)](const std::vector<SAviCodecInfo>& codecs,
                                                           int width, int height,
                                                           SCompressOptions& options) {
            const bool chosen = chooser(codecs, width, height, options);
            // Built after the chooser returns, so it holds the options as chosen: an empty codec
            // with quality 80 and interval 25 gives "codec=uncompressed quality=80 keyint=25".
            m_strOptions =
                "codec=" + (options.m_strCodec.empty() ? "uncompressed" : options.m_strCodec) +
                " quality=" + std::to_string(options.m_nQuality) +
                " keyint=" + std::to_string(options.m_nKeyInterval);
            return chosen;
        };
    }
}

// Passing false makes Finish abandon the file. After an earlier Finish the writer is null and
// nothing happens here.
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
    m_pTemp = std::make_unique<STempOutput>(m_strName);
    if (const int error = m_pTemp->Error()) {
        m_pTemp.reset();
        throw SOutputCreateError{"Cannot create " + m_strName + ": " +
                                 std::generic_category().message(error)};
    }
    SAviResult result;
    // The writer gets the size of the rate without its sign: -25 becomes 25.
    m_pWriter =
        SAviWriter::Create(m_pTemp->Path(), std::fabs(m_pRecord->m_dFrameRate), m_chooser, result);
    if (!m_pWriter) {
        // The writer says why, naming the file it was given.
        const std::string reason = m_pTemp->NameFinal(result.m_strMessage);
        m_pTemp.reset();
        throw SOutputCreateError{"Cannot create " + m_strName + ": " + reason};
    }
}

// With no decoded picture to offer, the null leaves the writer only the callback for its pixels.
void SAviSink::Frame(int64_t, const SPicture& frame) {
    Write(nullptr, [&frame] { return frame; });
}

void SAviSink::TakeFrame(int64_t, SDeliveredFrame& frame) {
    Write(frame.Decoded(), [&frame] { return frame.Converted(); });
}

void SAviSink::Write(const AVFrame* decoded, const std::function<SPicture()>& frame) {
    OpenWriter();
    const SPictureFormat& format = m_pRecord->m_format;
    SAviResult written;
    if (m_pRecord->m_bMxf) {
        const SPicture picture = frame();
        // Returning here skips both counters, so the frame count in a part's header leaves this
        // picture out.
        if (picture.Empty()) {
            return;  // a picture that cannot be converted is left out
        }
        SImage wide{};
        WidenMxfFrame(picture, &wide);
        written = m_pWriter->WriteFrame(PictureOf(wide));
        DestroyImage(&wide);
    } else {
        // The decoder's own picture, where the codec takes it, spares the conversion to
        // BGR24 and back, and keeps what the decoder gave.
        written = m_pWriter->WriteDecoded(format, frame, decoded);
    }
    if (written.m_code == EAviResult::Cancelled) {
        m_bCancelled = true;
        return;
    }
    // A failed frame is still counted below, but a single failure makes Finish drop the whole
    // file, so that count never reaches a header.
    if (!written.Ok()) {
        ++m_nFailed;
    }
    ++m_nFrames;
}

// Returns the number of files kept, 1 or 0. A run without frames never opened a writer and gives 0
// with no failure added.
int32_t SAviSink::Finish(SWriteFailures& failures, bool bRunEnded) {
    if (!m_pWriter) {
        return 0;
    }
    // The private file goes with m_pTemp unless it is committed below.
    const std::unique_ptr<STempOutput> temp = std::move(m_pTemp);
    if (m_bCancelled || !bRunEnded) {
        // Declined by the user, or a run cut short: no file of it is kept, so nothing more
        // is compressed or written into it.
        m_pWriter->Abandon();
        m_pWriter.reset();
        return 0;
    }
    const SAviResult result = m_pWriter->Finish();
    m_pWriter.reset();
    const bool bComplete = result.Ok();
    const std::string& error = result.m_strMessage;
    if (m_nFailed > 0 || !bComplete) {
        failures.Add(error.empty() ? m_strName + ": the file could not be completed"
                                   : temp->NameFinal(error));
        return 0;
    }
    // The trailer goes in before the commit, so the final name never shows a part without it.
    if (m_pRecord->m_selection.IsPart() && !AddPartHeader(temp->Path(), failures)) {
        return 0;
    }
    if (!temp->Commit()) {
        failures.Add(m_strName + ": " + std::generic_category().message(errno));
        return 0;
    }
    return 1;
}

bool SAviSink::AddPartHeader(const std::string& path, SWriteFailures& failures) {
    SPartHeader header;
    header.m_eKind = EPartKind::Avi;
    header.m_bAsStored = m_pRecord->m_bAsStored;
    header.m_nWidth = m_pRecord->m_format.m_nWidth;
    header.m_nHeight = m_pRecord->m_format.m_nHeight;
    header.m_selection = m_pRecord->m_selection;
    header.m_llFrames = m_nFrames;
    header.m_strTitle = m_pRecord->m_strTitle;
    header.m_strOptions = m_strOptions;
    std::string why;
    // The trailer is appended only once the print is read; why comes from whichever step failed.
    if (!ReadVideoPrint(m_pRecord->m_strPathName, m_pRecord->m_llFrameCount, header.m_print, why) ||
        !AppendAviPartTrailer(path, header, why)) {
        failures.Add(m_strName + ": " + why);
        return false;
    }
    return true;
}
