// The boxes (atoms) of an MP4/MOV file, walked by their headers alone.
#pragma once

#include <cstdint>

extern "C" {
#include <libavformat/avio.h>
}

struct SMovBox {
    uint32_t nType;  // as MKTAG spells it
    int64_t llBody;  // the first byte after the box's header
    int64_t llEnd;   // the first byte after the box
};

// Reads the header of the box at `at`, which must end by `end` (a box of length 0 runs to
// it); false where it cannot be read or does not fit.
bool ReadMovBox(AVIOContext* pb, int64_t at, int64_t end, SMovBox* box);
