// The engine's one way onto the host's UI thread. Work for the view runs at once when the
// caller is already on the UI thread and is otherwise posted behind everything posted
// before, whatever the host. Work for the document is dropped when the document has gone
// by the time the UI thread serves it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "engine/document/SAnalysisHost.h"

class CQuorinDoc;

class SUiLink {
public:
    explicit SUiLink(CQuorinDoc* doc);
    SUiLink(const SUiLink&) = delete;
    SUiLink& operator=(const SUiLink&) = delete;

    // fn(host) on the UI thread: now when already there, else queued. No host: dropped.
    static void NowOrQueue(SAnalysisHost* host, std::function<void(SAnalysisHost&)> fn);
    // fn(document) on the UI thread, always queued (it runs after the handler running now).
    void PostToDoc(SAnalysisHost* host, std::function<void(CQuorinDoc&)> fn);
    // fn(document) now when on the UI thread (or when there is no host), else queued.
    void NowOrQueueToDoc(SAnalysisHost* host, std::function<void(CQuorinDoc&)> fn);
    // From now on posted document work is dropped; waits for one that is running.
    void Cut();

private:
    struct SAnchor {
        std::recursive_mutex m_lock;  // a served call may show a modal box that serves more
        CQuorinDoc* m_pDoc;           // guarded by m_lock; null once cut
    };
    std::shared_ptr<SAnchor> m_pAnchor;
};
