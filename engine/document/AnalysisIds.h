// Command identifiers, analysis states and processing modes of the analysis document,
// shared with the front ends that route commands to it.
#pragma once

#include <cstdint>

#include "engine/run/ProcessingMode.h"

// The analysis commands, ID_ANALYSIS_START to ID_ANALYSIS_PLAY, one range; front ends
// route them to the document as they are.
enum : int32_t {
    ID_ANALYSIS_START = 1100,
    ID_ANALYSIS_PAUSE = 1101,
    ID_ANALYSIS_STOP = 1102,
    ID_CONVERT_FRAME = 1103,
    ID_CONVERT_SEQUENCE = 1104,
    ID_CONVERT_AVI = 1105,
    ID_FRAME_NEXT = 1106,
    ID_FRAME_PREV = 1107,
    ID_AVERAGE_SEQUENCE = 1108,
    // Plays at the file's own rate (or pauses what runs): the frames come at their times.
    ID_ANALYSIS_PLAY = 1109,
};

enum EAnalysisState : int32_t {
    StateNoFile = 0,        // no file opened yet
    StateIdle = 1,          // no run installed (a build is in progress)
    StateRunning = 2,       // frames arrive
    StatePaused = 3,        // the source is paused
    StatePausePending = 4,  // a pause was issued; the completion command brings StatePaused
    StateStopped = 5,       // stopped by the user; only opening a file leaves it
};

// How a front end shows one command: enabled or not, and its check mark.
struct SCommandState {
    enum ECheck : int8_t { LeaveCheck = -1, Unchecked = 0, Checked = 1 };
    bool m_bEnabled = false;
    ECheck m_nCheck = LeaveCheck;  // LeaveCheck: keep the mark as it was
};
