// The document's end of its playbacks' events: posts each to the host's UI thread, where
// the document serves it. When the document goes it cuts the port: from then on nothing is
// posted or served, so a thread that outlives the document (an open stuck in the kernel, a
// run's outputs completed on the reaper) reaches nothing.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "engine/document/SAnalysisHost.h"
#include "engine/run/SRunPort.h"

class CQuorinDoc;

class SDocPort : public SRunPort, public std::enable_shared_from_this<SDocPort> {
public:
    explicit SDocPort(CQuorinDoc* doc) : m_pDoc(doc) {}

    // The host events go to from now on (UI thread).
    void SetHost(SAnalysisHost* host);
    // From now on nothing is posted or served; waits for a compression question in
    // progress, which a host that is shutting down answers at once (UI thread).
    void Cut();

    void Post(SEventTag tag, SRunEvent event) override;
    bool ChooseCompression(const std::vector<SAviCodecInfo>& codecs, int width, int height,
                           SCompressOptions& options) override;
    bool ShowsPictures() const override;

private:
    CQuorinDoc* m_pDoc;  // UI thread only: posted events are served there; null once cut

    mutable std::mutex m_mutex;  // a leaf: guards what follows
    std::condition_variable m_idle;
    SAnalysisHost* m_pHost = nullptr;  // null once cut
    int m_nAsking = 0;                 // compression questions in progress
};
