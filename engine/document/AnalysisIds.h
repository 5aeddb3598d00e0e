// Command identifiers, analysis states and processing modes of the analysis document,
// shared with the front ends that route commands to it.
#pragma once

#include <cstdint>

#include "engine/run/ProcessingMode.h"

enum : int32_t {
    ID_ANALYSIS_START = 32772,
    ID_ANALYSIS_PAUSE = 32773,
    ID_ANALYSIS_STOP = 32774,
    ID_CONVERT_FRAME = 32779,
    ID_CONVERT_SEQUENCE = 32780,
    ID_CONVERT_AVI = 32781,
    ID_FRAME_NEXT = 32782,
    ID_FRAME_PREV = 32783,
    ID_AVERAGE_SEQUENCE = 32784,
};

enum EAnalysisState : int32_t {
    StateNoFile = 0,        // no file opened yet
    StateIdle = 1,          // no usable graph (a build began, or failed)
    StateRunning = 2,       // frames arrive
    StatePaused = 3,        // the graph is paused
    StatePausePending = 4,  // a pause was issued; the completion command brings StatePaused
    StateStopped = 5,       // stopped by the user; only opening a file leaves it
};

// How a front end shows one command: enabled or not, and its check mark.
struct SCommandState {
    enum ECheck : int8_t { LeaveCheck = -1, Unchecked = 0, Checked = 1 };
    bool m_bEnabled = false;
    ECheck m_nCheck = LeaveCheck;  // LeaveCheck: keep the mark as it was
};
