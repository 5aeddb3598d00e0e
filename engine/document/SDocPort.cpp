/*
 * Carries run events to the document on the UI thread, and puts compression questions to the host
 * directly on the asking thread. Cut ends both by clearing the pointers.
 */
#include "engine/document/SDocPort.h"

#include "engine/document/CQuorinDoc.h"

void SDocPort::SetHost(SAnalysisHost* host) {
    std::lock_guard lock(m_mutex);
    // Once cut, the port cannot be given a host again.
    if (m_pDoc != nullptr) {
        m_pHost = host;
    }
}

void SDocPort::Cut() {
    std::unique_lock lock(m_mutex);
    m_pHost = nullptr;
    m_pDoc = nullptr;
    m_idle.wait(lock, [this] { return m_nAsking == 0; });
}

void SDocPort::Post(SEventTag tag, SRunEvent event) {
    std::lock_guard lock(m_mutex);
    if (m_pHost == nullptr) {
        return;
    }
    // The host's queue only takes the work: nothing is called back under the lock.
    m_pHost->PostToUi([self = shared_from_this(), tag, event = std::move(event)] {
        // Tested when the work runs, not when it is posted: an event queued before Cut is dropped
        // here.
        if (self->m_pDoc != nullptr) {
            self->m_pDoc->OnRunEvent(tag, event);
        }
    });
}

bool SDocPort::ChooseCompression(const std::vector<SAviCodecInfo>& codecs, int width, int height,
                                 SCompressOptions& options) {
    SAnalysisHost* host;
    {
        std::lock_guard lock(m_mutex);
        host = m_pHost;
        if (host == nullptr) {
            return false;
        }
        // Counted under the lock that read the host, so Cut either clears the pointer first or
        // waits for this answer.
        ++m_nAsking;
    }
    const bool bChosen = host->ChooseCompression(codecs, width, height, options);
    std::lock_guard lock(m_mutex);
    if (--m_nAsking == 0) {
        m_idle.notify_all();
    }
    return bChosen;
}

bool SDocPort::ShowsPictures() const {
    std::lock_guard lock(m_mutex);
    return m_pHost == nullptr || m_pHost->ShowsPictures();
}
