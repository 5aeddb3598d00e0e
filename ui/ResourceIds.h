// Identifiers of the desktop program's windows and framework commands. The analysis
// commands themselves come from the engine (AnalysisIds.h).
#pragma once

// Our own numbers, in a range the toolkit leaves to programs (below its stock
// identifiers), so that they reach the window and the document as they are.
enum : int {
    IDC_PICTURE = 1000,
    IDC_STATUS = 1002,
    IDC_SLIDER = 1012,

    ID_FILE_NEW = 1200,
    ID_FILE_OPEN = 1201,
    ID_FILE_SAVE = 1202,
    ID_FILE_MRU_FILE1 = 1210,  // the four recent files are 1210..1213
    ID_FILE_MRU_FILE4 = 1213,
    ID_EDIT_COPY = 1220,
    ID_EDIT_CUT = 1221,
    ID_EDIT_PASTE = 1222,
    ID_EDIT_UNDO = 1223,
    ID_APP_ABOUT = 1230,
    ID_APP_EXIT = 1231,
    ID_NEXT_PANE = 1232,
    ID_PREV_PANE = 1233,
    ID_VIEW_TOOLBAR = 1240,
    ID_VIEW_STATUS_BAR = 1241,

    // The window's own commands, beside the document's. First to Go to, and the three
    // zooms, are ranges.
    ID_FRAME_FIRST = 1250,
    ID_FRAME_LAST = 1251,
    ID_FRAME_GOTO = 1252,
    ID_VIEW_ZOOM_FIT = 1253,
    ID_VIEW_ZOOM_1 = 1254,
    ID_VIEW_ZOOM_2 = 1255,
    ID_FILE_PROPERTIES = 1256,
    ID_FILE_SETTINGS = 1257,
    ID_VIEW_AUTOROTATE = 1258,
    ID_VIEW_SCOPES = 1270,  // the scopes and the plot over time
};

// Display timer of the view.
inline constexpr int kDisplayTimerId = 1;
