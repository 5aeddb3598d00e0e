/*
 * Document work goes through a shared anchor: a posted closure holds its own reference to it, so
 * it can be served even after the link is destroyed. The pointer inside is read and cleared only
 * under the anchor's lock.
 */
#include "engine/document/SUiLink.h"

SUiLink::SUiLink(CQuorinDoc* doc) : m_pAnchor(std::make_shared<SAnchor>()) {
    m_pAnchor->m_pDoc = doc;
}

void SUiLink::NowOrQueue(SAnalysisHost* host, std::function<void(SAnalysisHost&)> fn) {
    if (!host) {
        return;
    }
    if (host->IsUiThread()) {
        fn(*host);
        return;
    }
    // The closure keeps a plain pointer, so the host must still exist when this is served.
    host->PostToUi([host, fn = std::move(fn)] { fn(*host); });
}

void SUiLink::PostToDoc(SAnalysisHost* host, std::function<void(CQuorinDoc&)> fn) {
    if (!host) {
        return;
    }
    std::shared_ptr<SAnchor> anchor = m_pAnchor;
    host->PostToUi([anchor, fn = std::move(fn)] {
        std::lock_guard<std::recursive_mutex> lock(anchor->m_lock);
        if (anchor->m_pDoc) {
            fn(*anchor->m_pDoc);
        }
    });
}

void SUiLink::NowOrQueueToDoc(SAnalysisHost* host, std::function<void(CQuorinDoc&)> fn) {
    // Without a host there is no UI thread to go to: the caller's thread does it.
    if (!host || host->IsUiThread()) {
        // Held while fn runs, so Cut on another thread waits, while fn itself may call Cut.
        std::lock_guard<std::recursive_mutex> lock(m_pAnchor->m_lock);
        if (m_pAnchor->m_pDoc) {
            fn(*m_pAnchor->m_pDoc);
        }
        return;
    }
    PostToDoc(host, std::move(fn));
}

void SUiLink::Cut() {
    std::lock_guard<std::recursive_mutex> lock(m_pAnchor->m_lock);
    m_pAnchor->m_pDoc = nullptr;
}
