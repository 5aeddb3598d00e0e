/*
 * Passes the graph's frames to the document and returns its result unchanged. m_pDoc is used
 * without a null check, so it must be set before the first frame arrives.
 */
#include "engine/document/SVideoProcessAdapter.h"

#include "engine/document/CQuorinDoc.h"

HRESULT SVideoProcessAdapter::QueryInterface(const std::type_info& iid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (iid == typeid(ISampleGrabberCB)) {
        *ppv = static_cast<ISampleGrabberCB*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// Accepts and ignores samples; frames enter through the other two callbacks.
HRESULT SVideoProcessAdapter::SampleCB(double, void*) {
    return S_OK;
}

HRESULT SVideoProcessAdapter::BufferCB(double sampleTime, uint8_t* buffer, int32_t length) {
    return m_pDoc->ProcessFrame(sampleTime, buffer, length);
}

HRESULT SVideoProcessAdapter::FrameCB(double sampleTime, SDeliveredFrame& frame) {
    return m_pDoc->ProcessFrame(sampleTime, frame);
}
