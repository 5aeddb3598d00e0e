// The one way a playback and its runs reach the document: events posted to the UI
// thread, and the compression question of an AVI run. The document's implementation
// forgets its host when the document goes, so that a thread that outlives it (an open
// stuck in the kernel) posts into nothing.
#pragma once

#include <vector>

#include "engine/run/RunEvents.h"
#include "output/AviCodecs.h"

class SRunPort {
public:
    virtual ~SRunPort() = default;
    // Any thread: queues event for the UI thread, behind everything posted before it.
    // Returns at once.
    virtual void Post(SEventTag tag, SRunEvent event) = 0;
    // Any thread but the UI thread: asks the user for an AVI file's compression and waits
    // for the answer (false: declined, or nobody to ask).
    virtual bool ChooseCompression(const std::vector<SAviCodecInfo>& codecs, int width, int height,
                                   SCompressOptions& options) = 0;
    // Whether the front end shows pictures (a headless one needs no frame converted).
    virtual bool ShowsPictures() const = 0;
};
