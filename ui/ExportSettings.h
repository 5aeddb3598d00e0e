// What the window's exports take from its settings, kept with them: the stills' format,
// how hard PNG stills are compressed, which frames a sequence, an AVI file or an average
// takes, and the folder their files go to. The command line takes the same per call.
#pragma once

#include <string>

#include "engine/run/SRunRecord.h"
#include "output/PngCompression.h"
#include "output/StillFormat.h"

struct SExportSettings {
    SStillFormat m_stillFormat;
    EPngCompression m_eCompression = EPngCompression::Default;
    // From, to (-1: the last frame) and every; no part.
    SFrameSelection m_selection;
    // "": the stills and the AVI file next to the video, the average in the video's folder.
    std::string m_strFolder;
};
