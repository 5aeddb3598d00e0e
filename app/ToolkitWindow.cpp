#include "app/ToolkitWindow.h"

#include <wx/menuitem.h>
#include <wx/window.h>

#ifdef __WXGTK__
#include <dlfcn.h>
#endif

namespace {
#ifdef __WXGTK__
// The toolkit is loaded by the widget library already; its calls are looked up rather
// than linked, so the build needs no toolkit headers.
template <class F>
F ToolkitCall(const char* pszName) {
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, pszName));
}
#endif
}  // namespace

void PrepareFirstShow(wxWindow* pWindow) {
#ifdef __WXGTK__
    if (auto pRealize = ToolkitCall<void (*)(void*)>("gtk_widget_realize")) {
        pRealize(pWindow->GetHandle());
    }
#else
    (void)pWindow;
#endif
}

void ShowMenuKey(wxMenuItem* pItem, const char* pszKey) {
#ifdef __WXGTK__
    // The item's label is an accel label, which can show a key without taking it.
    auto pChild = ToolkitCall<void* (*)(void*)>("gtk_bin_get_child");
    auto pLabelType = ToolkitCall<unsigned long (*)()>("gtk_accel_label_get_type");
    auto pIsA = ToolkitCall<int (*)(void*, unsigned long)>("g_type_check_instance_is_a");
    auto pKeyval = ToolkitCall<unsigned (*)(const char*)>("gdk_keyval_from_name");
    auto pSetAccel = ToolkitCall<void (*)(void*, unsigned, int)>("gtk_accel_label_set_accel");
    void* pWidget = pItem != nullptr ? static_cast<void*>(pItem->GetMenuItem()) : nullptr;
    if (!pChild || !pLabelType || !pIsA || !pKeyval || !pSetAccel || pWidget == nullptr) {
        return;
    }
    void* pLabel = pChild(pWidget);
    if (pLabel != nullptr && pIsA(pLabel, pLabelType())) {
        pSetAccel(pLabel, pKeyval(pszKey), 0);
    }
#else
    (void)pItem;
    (void)pszKey;
#endif
}
