// The nine interfaces of one graph, moved in and out of the document as a whole.
#pragma once

#include "engine/document/CQuorinDoc.h"

struct CQuorinDoc::SGraphSet {
    std::shared_ptr<IGraphBuilder> m_pGraph;
    std::shared_ptr<IBaseFilter> m_pGrabberFilter;
    std::shared_ptr<ISampleGrabber> m_pGrabber;
    std::shared_ptr<IBaseFilter> m_pSource;
    std::shared_ptr<IBaseFilter> m_pNullRenderer;
    std::shared_ptr<IMediaFilter> m_pMediaFilter;
    std::shared_ptr<IMediaControl> m_pControl;
    std::shared_ptr<IMediaEvent> m_pEvent;
    std::shared_ptr<IMediaSeeking> m_pSeeking;
    SBitmapInfoHeader m_bih{};
    SRunRecordPtr m_pRecord;
};
