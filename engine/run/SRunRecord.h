// What a run's frames are processed against: made by the build that installs the run and
// never changed afterwards, so the streaming thread reads it without a lock while the UI
// thread opens another file or sets up the next run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "output/PngCompression.h"
#include "output/SPicture.h"
#include "output/StillFormat.h"

// Which frames of a conversion run reach its outputs: from, from + every, ... up to `to`
// inclusive. The default selects every frame.
struct SFrameSelection {
    int64_t m_llFrom = 0;
    int64_t m_llTo = -1;  // -1: the last frame
    int64_t m_llEvery = 1;
    // A run over one part of the video (molvane-cli --part): of the frames above, only those
    // from m_llPartFirst to m_llPartLast; the average and the AVI file then go into a part
    // file that merge joins with the other parts. m_llPartFirst < 0: no part.
    int64_t m_llPartFirst = -1;
    int64_t m_llPartLast = -1;

    bool IsWhole() const { return m_llFrom == 0 && m_llTo < 0 && m_llEvery == 1 && !IsPart(); }
    bool IsPart() const { return m_llPartFirst >= 0; }
    // The first selected index (past the last one when none is selected).
    int64_t First() const;
    // The last selected index of a video of frameCount frames.
    int64_t Last(int64_t frameCount) const;
    bool Holds(int64_t index, int64_t frameCount) const;
    // How many frames are selected in a video of frameCount frames.
    int64_t Count(int64_t frameCount) const;
};

// SRunRecord::m_llFrameCount of a stream whose frames are counted as they decode, or whose
// index is still being read: its end tells how many there are. More than any file holds,
// with room left for arithmetic on it.
inline constexpr int64_t kCountUnknown = INT64_MAX / 4;

struct SRunRecord {
    std::string m_strPathName;  // the open file
    std::string m_strTitle;     // its name without the folder
    bool m_bMxf = false;
    bool m_bAsStored = false;    // the pictures are not turned as the file says (no autorotation)
    SPictureFormat m_format;     // the pictures the source delivers
    int64_t m_llFrameTime = 0;   // 100 ns units
    int64_t m_llFrameCount = 0;  // the last frame has index m_llFrameCount - 1
    double m_dFrameRate = 0.0;   // negative for media-time positions
    SFrameSelection m_selection;
    EPngCompression m_eStillCompression = EPngCompression::Default;  // the PNG stills'
    SStillFormat m_stillFormat;  // the stills' file format, which names them too
    // The processing mode of the run (ModeNone for a run that rests paused): only a run
    // built for a conversion writes that conversion's outputs.
    int32_t m_nMode = 0;
    // Where outputs go: stills and the AVI at m_strOutputBase + suffix, the average pair at
    // m_strAverageBase + ".dim"/".ima".
    std::string m_strOutputBase;
    std::string m_strAverageBase;

    // The index of the last frame the run processes.
    int64_t LastFrame() const { return m_selection.Last(m_llFrameCount); }
};

using SRunRecordPtr = std::shared_ptr<const SRunRecord>;

// Where the outputs of a run over the video at path go (SRunRecord's two bases), given its
// title (the file name) and the output folder (empty: stills and the AVI next to the video,
// the average in the current folder).
void OutputBasesFor(const std::string& path, const std::string& title, const std::string& folder,
                    std::string& outputBase, std::string& averageBase);

// The name of the still of frame number: base + "_%04d." and the format's extension, the
// number taken as 32 bits.
std::string StillName(const std::string& base, int64_t number, EStillFormat format);
