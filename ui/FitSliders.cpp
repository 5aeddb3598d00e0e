#include "ui/FitSliders.h"

#ifdef __WXGTK__
#include <dlfcn.h>
#include <cstddef>
#endif

void FitSlidersToForm() {
#ifdef __WXGTK__
    // The toolkit is already loaded by the widget library; its style calls are looked up
    // rather than linked, so the build needs no toolkit headers.
    using NewProvider = void* (*)();
    using LoadData = int (*)(void*, const char*, std::ptrdiff_t, void**);
    using DefaultScreen = void* (*)();
    using AddForScreen = void (*)(void*, void*, unsigned);
    auto pNew = reinterpret_cast<NewProvider>(dlsym(RTLD_DEFAULT, "gtk_css_provider_new"));
    auto pLoad = reinterpret_cast<LoadData>(dlsym(RTLD_DEFAULT, "gtk_css_provider_load_from_data"));
    auto pScreen = reinterpret_cast<DefaultScreen>(dlsym(RTLD_DEFAULT, "gdk_screen_get_default"));
    auto pAdd = reinterpret_cast<AddForScreen>(
        dlsym(RTLD_DEFAULT, "gtk_style_context_add_provider_for_screen"));
    if (!pNew || !pLoad || !pScreen || !pAdd) {
        return;
    }
    void* pScreenObj = pScreen();
    if (pScreenObj == nullptr) {
        return;
    }
    static const char kCss[] =
        "scale { padding: 3px 6px; margin: 0; min-height: 0; }"
        "scale trough { min-height: 4px; margin: 0; }"
        "scale slider { min-height: 12px; min-width: 12px; margin: -4px 0; }";
    void* pProvider = pNew();
    if (pProvider == nullptr) {
        return;
    }
    pLoad(pProvider, kCss, -1, nullptr);
    constexpr unsigned kApplicationPriority = 600;
    pAdd(pScreenObj, pProvider, kApplicationPriority);
#endif
}
