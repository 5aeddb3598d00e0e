// What a playback tells the document, as typed events posted to the UI thread. Each is
// tagged with the playback it comes from and, where it belongs to one, the run; the
// document serves only those of its current playback and run (SEventTag).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "engine/run/RunResult.h"
#include "engine/run/SRunRecord.h"
#include "engine/source/SourceEvents.h"
#include "engine/stats/FrameStats.h"
#include "output/StillFormat.h"

// A still asked for: the next frame delivered, or the frame at a position asked for.
struct SSnapshotRequest {
    SStillFormat m_format;
    // Where the still goes and how a PNG is compressed, as the settings are when it is asked
    // for ("": as the run's record says).
    std::string m_strOutputBase;
    EPngCompression m_eCompression = EPngCompression::Default;
    int64_t m_llTarget = -1;   // the frame asked for; -1: whichever comes next
    bool m_bStayHere = false;  // asked for at a position of a paused source
};

// Which playback and which run of it an event comes from (0: none, for an event of the
// playback as a whole).
struct SEventTag {
    uint64_t m_nPlayback = 0;
    uint64_t m_nRun = 0;
};

// The file is open: the playback's source is in place.
struct SOpened {};

// The file could not be opened; m_strReason names it and says why.
struct SOpenFailed {
    bool m_bUnreadable = false;  // not even readable (missing, a folder, no permission)
    std::string m_strReason;
};

// A frame has been delivered. m_pPixels holds its picture where the display gate let it
// through (null: only its position is told). A conversion reports how far it has come a
// few dozen times a second beside the frames the gate lets through (m_bProgressOnly):
// those move the document's count, not the view.
struct SFrameShown {
    int64_t m_llSerial = 0;  // delivery order within the run: a later frame has a larger one
    bool m_bProgressOnly = false;
    SFrameStamp m_stamp;
    SFrameFacts m_facts;
    std::shared_ptr<const uint8_t[]> m_pPixels;
    SPictureFormat m_format;   // of m_pPixels
    int32_t m_nProcessed = 0;  // frames the run has handed to its outputs so far
};

// A wait on the stream has ended (see ESourceEnd). m_nWatch: which watch saw it.
struct SStreamEnded {
    ESourceEnd m_eEnd = ESourceEnd::Held;
    uint64_t m_nWatch = 0;
};

// The frame index has grown, its percentage changed or its scan ended: read them anew.
struct SIndexGrew {};

// A snapshot's frame has been written, or not.
struct SSnapshotTaken {
    int64_t m_llIndex = 0;       // the frame delivered
    std::string m_strName;       // the still's name, in the still's folder
    std::string m_strTitleName;  // the same without the folder, as messages name it
    std::string m_strFailure;    // why nothing was written; empty: written
    bool m_bOtherFrame = false;  // the frame asked for did not decode: another came
    bool m_bStayHere = false;    // asked for at a position of a paused source
};

// A conversion run has ended: its files are complete (or dropped) and its messages are
// to be shown, in order. A run cut short says what was kept.
struct SRunEnded {
    SRunResult m_result;
    std::vector<SRunMessage> m_messages;
    bool m_bCutShort = false;
    SRunRecordPtr m_pRecord;  // the run's record, whose outputs the messages name
};

// Rows of the open file's statistics, measured in the background (or read back from where
// they are kept), in frame order, following those posted before.
struct SStatsRows {
    SStatsStream m_stream;
    std::vector<SFrameStats> m_rows;
};

// The background statistics have ended: every frame is measured (m_bComplete), or the pass
// failed (m_strFailure says why) or was called off.
struct SStatsEnded {
    bool m_bComplete = false;
    std::string m_strFailure;
};

using SRunEvent = std::variant<SOpened, SOpenFailed, SFrameShown, SStreamEnded, SIndexGrew,
                               SSnapshotTaken, SRunEnded, SStatsRows, SStatsEnded>;
