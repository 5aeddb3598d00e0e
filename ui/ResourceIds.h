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
    ID_VIEW_STATUS_BAR = 59393,
};

// Display timer of the view.
inline constexpr int kDisplayTimerId = 1;
