// Sets a document's fields directly, for the cases no file gives: a state or mode the
// update rules are checked in, a view without PrepareAnalysis, timing without a file.
// Call it where the field's owner would write it (the UI thread), as the document does.
#pragma once

#include <cstdint>
#include <string>

#include "engine/document/CQuorinDoc.h"

class SDocTestAccess {
public:
    static void SetState(CQuorinDoc& doc, int32_t state) { doc.m_nState = state; }
    static void SetMode(CQuorinDoc& doc, int32_t mode) { doc.m_nMode = mode; }
    static void SetView(CQuorinDoc& doc, SAnalysisHost* host) { doc.m_pView = host; }
    static void SetFrameCount(CQuorinDoc& doc, int64_t frameCount) {
        doc.m_llFrameCount = frameCount;
    }
    // A file as a build would leave it: its path, frame time (100 ns) and picture format.
    static void SetFile(CQuorinDoc& doc, const std::string& path, int64_t frameTime,
                        int64_t frameCount, const SPictureFormat& format) {
        doc.m_strPathName = path;
        doc.m_llFrameTime = frameTime;
        doc.m_llFrameCount = frameCount;
        doc.m_format = format;
    }
};
