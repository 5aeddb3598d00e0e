// What a run tells the one who shows it: the facts of a frame, the messages for the user
// and the outcome of a snapshot or a conversion.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class EMessageKind { Info, Error };

// One message for the user, in the order it is to be shown.
struct SRunMessage {
    std::string m_strText;
    EMessageKind m_eKind = EMessageKind::Info;
};

// What one run produced, reported when it has ended (its files closed).
struct SRunResult {
    int32_t m_nMode = 0;               // ModeSnapshot, ModeSequence, ModeAvi or ModeAverage
    int32_t m_nFrames = 0;             // frames that reached the outputs
    int32_t m_nFilesWritten = 0;       // complete files on disk under their final names
    int32_t m_nFailures = 0;           // outputs that could not be written
    std::string m_strFailure;          // the first failure (file and reason), or empty
    std::vector<std::string> m_files;  // the files written, in the order they were named
};

// What a delivered frame is, shown next to its number.
struct SFrameFacts {
    int32_t m_nIndex = -1;  // the frame's index, as its position names it
    double m_dSeconds = 0;  // presentation time in seconds
    char m_cType = '?';     // picture type: 'I', 'P', 'B', ... ('?' when unknown)
    bool m_bKey = false;    // a key frame: decoding can start here
};
