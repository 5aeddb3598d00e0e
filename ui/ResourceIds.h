// Identifiers of the desktop program's windows and framework commands. The analysis
// commands themselves come from the engine (AnalysisIds.h).
#pragma once

enum : int {
    IDC_PICTURE = 1000,
    IDC_STATUS = 1002,
    IDC_SLIDER = 1012,

    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_SAVE = 57603,
    ID_FILE_MRU_FILE1 = 57616,  // the four recent files are 57616..57619
    ID_FILE_MRU_FILE4 = 57619,
    ID_EDIT_COPY = 57634,
    ID_EDIT_CUT = 57635,
    ID_EDIT_PASTE = 57637,
    ID_EDIT_UNDO = 57643,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_NEXT_PANE = 57680,
    ID_PREV_PANE = 57681,
    ID_VIEW_TOOLBAR = 59392,

    // The window's own commands, beside the document's.
    ID_FRAME_FIRST = 32800,
    ID_FRAME_LAST = 32801,
    ID_FRAME_GOTO = 32802,
    ID_VIEW_ZOOM_FIT = 32803,
    ID_VIEW_ZOOM_1 = 32804,
    ID_VIEW_ZOOM_2 = 32805,
    ID_FILE_PROPERTIES = 32806,
    ID_FILE_SETTINGS = 32807,
    ID_VIEW_AUTOROTATE = 32808,
    ID_VIEW_STATUS_BAR = 59393,
};

// The toolkit takes menu and tool identifiers below 0x7fff only: command identifiers
// from 0x8000 up are moved down into a free range, and back when routed to the document.
constexpr int WxCommandId(int nCommandId) {
    return nCommandId >= 0x8000 ? nCommandId - 0x7000 : nCommandId;
}
constexpr int CommandIdFromWx(int nWxId) {
    return nWxId >= 0x1000 && nWxId < 0x7fff ? nWxId + 0x7000 : nWxId;
}

// Display timer of the view.
inline constexpr int kDisplayTimerId = 1;
