// The sample grabber callback embedded in the document: hands every frame to the
// document's ProcessFrame. It lives and dies with the document and counts no references.
#pragma once

#include <typeinfo>

#include "engine/source/FilterGraph.h"

class CQuorinDoc;

class SVideoProcessAdapter : public ISampleGrabberCB {
public:
    // The adapter itself for ISampleGrabberCB, E_NOINTERFACE (and null) for anything else.
    // No reference is counted.
    HRESULT QueryInterface(const std::type_info& iid, void** ppv);
    uint32_t AddRef() { return 2; }
    uint32_t Release() { return 1; }

    HRESULT SampleCB(double sampleTime, void* sample) override;
    HRESULT BufferCB(double sampleTime, uint8_t* buffer, int32_t length) override;
    // The frame as the graph has it: the document converts it only when it needs its bytes.
    HRESULT FrameCB(double sampleTime, SDeliveredFrame& frame) override;

    CQuorinDoc* m_pDoc = nullptr;
};
