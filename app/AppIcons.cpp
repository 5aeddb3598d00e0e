/*
 * Turns the compiled-in XPM pictures into bitmaps for the window, its toolbar and the About box.
 * AppIcons builds its bundle from AppIcon, once for each of the three sizes, while ToolbarImage
 * looks its picture up by position in a fixed table.
 */
#include "app/AppIcons.h"

#include <wx/icon.h>

#include "res/molvane_16.xpm"
#include "res/molvane_32.xpm"
#include "res/molvane_48.xpm"
#include "res/tb_average.xpm"
#include "res/tb_avi.xpm"
#include "res/tb_frame.xpm"
#include "res/tb_next.xpm"
#include "res/tb_open.xpm"
#include "res/tb_pause.xpm"
#include "res/tb_prev.xpm"
#include "res/tb_sequence.xpm"
#include "res/tb_start.xpm"
#include "res/tb_stop.xpm"

wxBitmap AppIcon(int nSize) {
    if (nSize <= 16) {
        return wxBitmap(molvane_16_xpm);
    }
    return nSize <= 32 ? wxBitmap(molvane_32_xpm) : wxBitmap(molvane_48_xpm);
}

wxIconBundle AppIcons() {
    wxIconBundle icons;
    for (const int n : {16, 32, 48}) {
        wxIcon icon;
        icon.CopyFromBitmap(AppIcon(n));
        icons.AddIcon(icon);
    }
    return icons;
}

wxBitmap ToolbarImage(int nIndex) {
    static const char* const* const kImages[] = {
        tb_open_xpm,  tb_start_xpm,    tb_pause_xpm, tb_prev_xpm,    tb_next_xpm,
        tb_frame_xpm, tb_sequence_xpm, tb_avi_xpm,   tb_average_xpm, tb_stop_xpm,
    };
    // An index outside 0 to 9 gives an empty bitmap, for which IsOk() is false.
    if (nIndex < 0 || nIndex >= int(std::size(kImages))) {
        return wxBitmap();
    }
    return wxBitmap(kImages[nIndex]);
}
