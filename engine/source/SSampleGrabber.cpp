/*
 * Builds a filter with one input and one output pin around a shared SGrabberState. The filter
 * writes the requested type and the callback into that state, and both pins hold the same object,
 * so a setting made on the filter reaches them without a call to the pins. The type methods here
 * lock the state's mutex, so they may be called from different threads.
 */
#include "engine/source/GraphFilters.h"

void SGrabberState::SetRequestedType(const SMediaType& type) {
    std::lock_guard lock(m_mutex);
    m_requested = type;
}

bool SGrabberState::Accepts(const SMediaType& type) const {
    std::lock_guard lock(m_mutex);
    // A field left at None accepts anything.
    return (m_requested.majortype == EMajorType::None || m_requested.majortype == type.majortype) &&
           (m_requested.subtype == ESubType::None || m_requested.subtype == type.subtype) &&
           (m_requested.formattype == EFormatType::None ||
            m_requested.formattype == type.formattype);
}

// The first type to connect stays: a second call returns false and leaves m_connected as it was.
bool SGrabberState::Connect(const SMediaType& type) {
    std::lock_guard lock(m_mutex);
    if (m_bConnected) {
        return false;
    }
    m_connected = type;
    m_bConnected = true;
    return true;
}

// Leaves *type untouched when not connected, so callers must check the result.
bool SGrabberState::ConnectedType(SMediaType* type) const {
    std::lock_guard lock(m_mutex);
    if (m_bConnected) {
        *type = m_connected;
    }
    return m_bConnected;
}

SSampleGrabber::SSampleGrabber() : m_pState(std::make_shared<SGrabberState>()) {
    m_pins.push_back(std::make_shared<SGrabberPin>(m_pState, EPinDirection::Input));
    m_pins.push_back(std::make_shared<SGrabberPin>(m_pState, EPinDirection::Output));
}

HRESULT SSampleGrabber::SetMediaType(const SMediaType& type) {
    m_pState->SetRequestedType(type);
    return S_OK;
}

HRESULT SSampleGrabber::SetCallback(ISampleGrabberCB* callback, int32_t whichMethod) {
    // Only method 1 is taken; with any other value the callback already set stays in place.
    if (whichMethod != 1) {
        return E_INVALIDARG;
    }
    m_pState->SetCallback(callback);
    return S_OK;
}

HRESULT SSampleGrabber::SetBufferSamples(bool) {
    // Frames go to the callback only; nothing is kept.
    return S_OK;
}

HRESULT SSampleGrabber::GetConnectedMediaType(SMediaType* type) {
    if (type == nullptr) {
        return E_POINTER;
    }
    return m_pState->ConnectedType(type) ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT CreateSampleGrabber(std::shared_ptr<IBaseFilter>* filter) {
    if (filter == nullptr) {
        return E_POINTER;
    }
    *filter = std::make_shared<SSampleGrabber>();
    return S_OK;
}
