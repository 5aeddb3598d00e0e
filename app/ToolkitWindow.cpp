#include "app/ToolkitWindow.h"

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
