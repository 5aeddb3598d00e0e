/*
 * Adjusts GTK sliders by calling toolkit functions found by name at run time: one function
 * installs a style sheet for the whole screen, the other makes a slider lay itself out again after
 * its value changes. Both give up quietly when a function or object they need is missing. In
 * builds for other toolkits the first does nothing and the second just sets the value.
 */
#include "ui/FitSliders.h"

#include <wx/slider.h>

#ifdef __WXGTK__
#include <dlfcn.h>
#include <cstddef>
#endif

// The sheet is added to the default screen, not to one slider, so a single call serves the whole
// program; each further call would add another provider. The toolkit must be initialised before,
// as there is no default screen until then.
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
    // The margins let the 12 pixel thumb stand out of the 4 pixel trough without making it higher:
    // 12 - 4 - 4 = 4.
    static const char kCss[] =
        "scale { padding: 3px 6px; margin: 0; min-height: 0; }"
        "scale trough { min-height: 4px; margin: 0; }"
        "scale slider { min-height: 12px; min-width: 12px; margin: -4px 0; }";
    void* pProvider = pNew();
    if (pProvider == nullptr) {
        return;
    }
    // A length of -1 means the text ends at its null character; with no error pointer, a parse
    // problem goes unreported here.
    pLoad(pProvider, kCss, -1, nullptr);
    // Ranks above the theme's own sheet, so these sizes win over it.
    constexpr unsigned kApplicationPriority = 600;
    pAdd(pScreenObj, pProvider, kApplicationPriority);
#endif
}

void SetSliderValueShown(wxSlider& slider, int value) {
    slider.SetValue(value);
#ifdef __WXGTK__
    // Must keep the layout of the toolkit's rectangle, four ints in this order, because the
    // toolkit reads and writes it through the pointer.
    struct SAllocation {
        int x, y, width, height;
    };
    using GetAllocation = void (*)(void*, SAllocation*);
    using SizeAllocate = void (*)(void*, SAllocation*);
    // Static, so the lookup is done on the first call only.
    static const auto pGet =
        reinterpret_cast<GetAllocation>(dlsym(RTLD_DEFAULT, "gtk_widget_get_allocation"));
    static const auto pAllocate =
        reinterpret_cast<SizeAllocate>(dlsym(RTLD_DEFAULT, "gtk_widget_size_allocate"));
    void* pWidget = slider.GetHandle();
    if (!pGet || !pAllocate || pWidget == nullptr || !slider.IsShownOnScreen()) {
        return;
    }
    // The same place again: the slider lays its parts out for the new value.
    SAllocation allocation{};
    pGet(pWidget, &allocation);
    // A widget not laid out yet reports 1 x 1; handing that back would lay it out at that size.
    if (allocation.width > 1 && allocation.height > 1) {
        pAllocate(pWidget, &allocation);
    }
#endif
}
