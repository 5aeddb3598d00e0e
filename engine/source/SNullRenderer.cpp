/*
 * Makes an SNullRenderer behind the filter interface; a null out pointer gets E_POINTER.
 */
#include "engine/source/GraphFilters.h"

HRESULT CreateNullRenderer(std::shared_ptr<IBaseFilter>* filter) {
    if (filter == nullptr) {
        return E_POINTER;
    }
    *filter = std::make_shared<SNullRenderer>();
    return S_OK;
}
