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

    // The window's own commands, beside the document's.
    ID_FRAME_FIRST = 1250,
    ID_FRAME_LAST = 1251,
    ID_FRAME_GOTO = 1252,
    ID_VIEW_ZOOM_FIT = 1253,
    ID_VIEW_ZOOM_1 = 1254,
    ID_VIEW_ZOOM_2 = 1255,
    ID_FILE_PROPERTIES = 1256,
    ID_FILE_SETTINGS = 1257,
    ID_VIEW_AUTOROTATE = 1258,
    ID_FRAME_KEY_PREV = 1259,
    ID_FRAME_KEY_NEXT = 1260,
    ID_FRAME_PAGE_BACK = 1261,
    ID_FRAME_PAGE_FORWARD = 1262,
    ID_VIEW_ZOOM_HALF = 1263,
    ID_VIEW_ZOOM_IN = 1264,
    ID_VIEW_ZOOM_OUT = 1265,
    ID_EDIT_COPY_PROPERTIES = 1266,
    ID_VIEW_SCOPES = 1270,  // the scopes and the plot over time
};

// Display timer of the view.
inline constexpr int kDisplayTimerId = 1;

// The panes of the window's status bar: the message line (hints, "Ready"), an export's
// progress with its Cancel button, the pixel under the pointer.
inline constexpr int kStatusMessagePane = 0;
inline constexpr int kStatusProgressPane = 1;
inline constexpr int kStatusPixelPane = 2;
inline constexpr int kStatusPaneCount = 3;
