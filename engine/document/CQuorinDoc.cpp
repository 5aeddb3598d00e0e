#include "engine/document/CQuorinDoc.h"

#include <filesystem>

#include "engine/document/SDocPort.h"
#include "engine/run/SPlayback.h"

CQuorinDoc::CQuorinDoc() : m_pPort(std::make_shared<SDocPort>(this)) {}

CQuorinDoc::~CQuorinDoc() {
    // Nothing posted for the document is served from here on.
    m_pPort->Cut();
    ClosePlayback();
}

void CQuorinDoc::AttachView(SAnalysisHost* host) {
    if (m_pAttachedView == nullptr) {
        m_pAttachedView = host;
        m_pPort->SetHost(host);
    }
}

bool CQuorinDoc::OnOpenDocument(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    SetModifiedFlag(false);
    // The previous file ends here: its run is cut short (the stills written stay, no AVI
    // file or average of part of it is written), and a conversion of it does not go on in
    // the next file. A build waiting for it to open is given up.
    ClosePlayback();
    m_eBuilding = EAfterBuild::None;
    if (IsConversionMode(m_nMode) || m_nMode == ModeSnapshot) {
        m_nMode = ModeNone;
        if (SAnalysisHost* host = Host()) {
            host->EnableSlider(true);
        }
    }
    m_strPathName = path;
    m_strTitle = std::filesystem::path(path).filename().string();
    const size_t length = path.size();
    m_bMxf = length >= 3 &&
             (path.compare(length - 3, 3, "MXF") == 0 || path.compare(length - 3, 3, "mxf") == 0);
    // Opening a file reads it afresh, also under the same name: it may have changed.
    m_bOpenAfresh = true;
    m_bPaced = false;
    m_bSnapshotOnRest = false;
    m_llResumeFrame = -1;
    m_llRestAt = -1;
    return true;
}

void CQuorinDoc::ClosePlayback() {
    m_nRun = 0;
    m_nOpening = 0;
    ForgetFrameStats();
    if (m_pPlayback) {
        m_pPlayback->Close();
        m_pPlayback.reset();
    }
}

void CQuorinDoc::ForgetFile() {
    ClosePlayback();
    m_strPathName.clear();
    m_strTitle.clear();
    m_bMxf = false;
    m_nMode = ModeNone;
    m_nProcessed = 0;
    m_llDuration = 0;
    m_llFrameTime = 0;
    m_llFrameCount = 0;
    m_dFrameRate = 0;
    m_llCurrentFrame = 0;
    m_llStepTarget = -1;
    m_bPaced = false;
    m_bSnapshotOnRest = false;
    m_llResumeFrame = -1;
    m_format = SPictureFormat{};
    m_bIndexing = false;
    m_pRecord.reset();
    m_nState = StateNoFile;
}

bool CQuorinDoc::HasSource() const {
    return m_pPlayback && m_pPlayback->Source() != nullptr;
}

SFileTimecode CQuorinDoc::Timecode() const {
    const std::shared_ptr<SFrameSource> source = m_pPlayback ? m_pPlayback->Source() : nullptr;
    return source ? source->Timecode() : SFileTimecode{};
}

SFactRows CQuorinDoc::FileFacts() const {
    const std::shared_ptr<SFrameSource> source = m_pPlayback ? m_pPlayback->Source() : nullptr;
    return source ? FactRows(source->Facts(), m_llFrameCount) : SFactRows{};
}

void CQuorinDoc::SetFrameEvent() {
    if (m_pPlayback) {
        m_pPlayback->ShowNextFrame();
    }
}

void CQuorinDoc::SetFrameHook(std::function<void(int64_t)> hook) {
    m_fnFrameHook = hook;
    if (m_pPlayback) {
        m_pPlayback->SetFrameHook(std::move(hook));
    }
}

void CQuorinDoc::ShowMessage(const std::string& text, EMessageKind kind) {
    if (SAnalysisHost* host = Host()) {
        host->MessageBox(text, kind);
    }
}

void CQuorinDoc::ShowRunMessage(const std::string& text, EMessageKind kind,
                                const SRunRecordPtr& record, bool bWait) {
    SAnalysisHost* host = Host();
    if (host == nullptr) {
        return;
    }
    if (record) {
        host->ShowRunMessage(text, kind, *record, bWait);
    } else {
        host->MessageBox(text, kind);
    }
}
