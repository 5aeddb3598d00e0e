#include "engine/document/CQuorinDoc.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "output/AverageWriter.h"
#include "engine/document/CallingFrame.h"
#include "engine/run/SRunOutputs.h"

CQuorinDoc::CQuorinDoc() = default;

CQuorinDoc::~CQuorinDoc() {
    // Work posted for the document and not yet served is dropped from here on.
    m_ui.Cut();
    // No frame may reach the document from here on; a frame still in the callback may be
    // waiting for the host (a message box), so the host's pending work is served meanwhile.
    m_gate.Close();
    while (!m_gate.WaitIdle(10)) {
        if (SAnalysisHost* host = Host()) {
            host->ServePendingWork();
        }
    }
    // Closes the source: its reads are interrupted, its watches told.
    InstallGraph(nullptr, nullptr, SBitmapInfoHeader{}, 0);
    DetachOutputs();  // closes the AVI file, frees the accumulator
    // The callback and the notices given to the source go with the document: wait until
    // no thread of a source can still call one (a decode in progress is interrupted).
    WaitForClosedSources();
}

void CQuorinDoc::AttachView(SAnalysisHost* host) {
    SAnalysisHost* expected = nullptr;
    m_pAttachedView.compare_exchange_strong(expected, host);
}

SAnalysisHost* CQuorinDoc::Host() const {
    SAnalysisHost* view = m_pView.load();
    return view ? view : m_pAttachedView.load();
}

bool CQuorinDoc::OnOpenDocument(const std::string& path) {
    m_bMxf = false;
    // The file must be readable (a folder opens but does not read).
    std::string reason;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        std::fgetc(file);
        if (std::ferror(file)) {
            reason = std::generic_category().message(errno);
        }
        std::fclose(file);
    } else {
        reason = std::generic_category().message(errno);
    }
    if (!reason.empty()) {
        if (SAnalysisHost* host = m_pAttachedView.load()) {
            host->MessageBox("Cannot open " + path + ": " + reason, EMessageKind::Error);
        }
        return false;
    }
    SetModifiedFlag(false);

    // The previous file's source delivers nothing more before the path changes; a frame
    // already in the callback reads its own run record, never the fields below.
    m_gate.SetCurrent(0);
    // Opening a file reads it afresh, also under the same name: it may have changed.
    m_bOpenAfresh = true;

    // The previous file's unfinished outputs end here: no frame of the new file goes into
    // a writer or an accumulator made for the old one.
    DetachOutputs(true);

    m_strPathName = path;
    m_strTitle = std::filesystem::path(path).filename().string();
    const size_t length = path.size();
    if (length >= 3) {
        const std::string tail = path.substr(length - 3);
        if (tail == "MXF" || tail == "mxf") {
            m_bMxf = true;
        }
    }
    return true;
}

SBitmapInfoHeader CQuorinDoc::GetFrameHeader() const {
    std::lock_guard<std::mutex> lock(m_graphLock);
    return m_bih;
}

bool CQuorinDoc::HasGraph() const {
    std::lock_guard<std::mutex> lock(m_graphLock);
    return m_pSource != nullptr;
}

std::shared_ptr<SFrameSource> CQuorinDoc::Source() const {
    std::lock_guard<std::mutex> lock(m_graphLock);
    return m_pSource;
}

uint64_t CQuorinDoc::CurrentGeneration() const {
    std::lock_guard<std::mutex> lock(m_graphLock);
    return m_nGeneration;
}

void CQuorinDoc::InstallGraph(std::shared_ptr<SFrameSource> source, SRunRecordPtr record,
                              const SBitmapInfoHeader& header, uint64_t generation) {
    {
        std::lock_guard<std::mutex> lock(m_graphLock);
        std::swap(m_pSource, source);
        if (generation != 0) {
            m_bih = header;
        }
        m_pRecord = std::move(record);
        m_nGeneration = generation;
        m_gate.SetCurrent(generation);
        m_pViewGeneration->store(generation);
    }
    // The replaced source delivers nothing more; Close returns at once, its threads are
    // joined in the background.
    if (source && source != Source()) {
        source->Close();
    }
}

std::shared_ptr<SRunOutputs> CQuorinDoc::DetachOutputs(bool bCutShort) {
    std::shared_ptr<SRunOutputs> outputs;
    {
        std::lock_guard<std::mutex> lock(m_outputsLock);
        if (bCutShort && m_pOutputs) {
            // Whoever lets go of them last completes them, then the user is told.
            m_pOutputs->m_fnCutShort = [host = Host()](SRunOutputs& cut, int32_t written) {
                ReportCutShort(host, cut, written);
            };
        }
        outputs = std::move(m_pOutputs);
        m_pOutputs.reset();
        m_pAviWriter = nullptr;
        g_pAverage = nullptr;
    }
    if (outputs && outputs->m_nMode == ModeAverage) {
        // The next frame of an average starts a new sum.
        m_nProcessed = 0;
    }
    return outputs;
}

std::shared_ptr<SRunOutputs> CQuorinDoc::OutputsFor(int32_t mode, const SRunRecordPtr& record) {
    std::shared_ptr<SRunOutputs> other;  // completed after the lock is left
    std::lock_guard<std::mutex> lock(m_outputsLock);
    // Read under the lock: a mode switched off before DetachOutputs gets no new outputs.
    // A frame of a graph that is being replaced (it entered the callback before the
    // command that set this mode), or of a graph not built for this mode's run (a file
    // opened over a running conversion), writes nothing either.
    if (m_nMode.load() != mode || record->m_nMode != mode ||
        !m_gate.IsCurrent(CallingGeneration())) {
        return nullptr;
    }
    if (!m_pOutputs || m_pOutputs->m_nMode != mode) {
        other = std::move(m_pOutputs);
        m_pOutputs = std::make_shared<SRunOutputs>(mode, record, RunChooser());
        m_pAviWriter = nullptr;
        g_pAverage = nullptr;
    }
    return m_pOutputs;
}

SRunRecordPtr CQuorinDoc::CurrentRecord() const {
    std::lock_guard<std::mutex> lock(m_graphLock);
    return m_pRecord;
}

SCompressionChooser CQuorinDoc::RunChooser() const {
    SAnalysisHost* host = Host();
    if (!host) {
        return {};
    }
    return [host](const std::vector<SAviCodecInfo>& codecs, int width, int height,
                  SCompressOptions& options) {
        return host->ChooseCompression(codecs, width, height, options);
    };
}

void CQuorinDoc::SetRunSelection(const SFrameSelection& selection) {
    m_selection = selection;
}

void CQuorinDoc::SetStillCompression(EPngCompression compression) {
    m_eStillCompression = compression;
}

void CQuorinDoc::SetStillFormat(const SStillFormat& format) {
    m_stillFormat = format;
    m_eSnapshotFormat = format.m_eFormat;
    m_nSnapshotJpegQuality = format.m_nJpegQuality;
}

void CQuorinDoc::SetOutputFolder(const std::string& folder) {
    m_strOutputFolder = folder;
}
