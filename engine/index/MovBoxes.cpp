/*
 * Decodes one box header into absolute offsets, so a caller can descend at llBody or step on at
 * llEnd.
 */
#include "engine/index/MovBoxes.h"

bool ReadMovBox(AVIOContext* pb, int64_t at, int64_t end, SMovBox* box) {
    if (at + 8 > end || avio_seek(pb, at, SEEK_SET) != at) {
        return false;
    }
    int64_t length = avio_rb32(pb);
    box->nType = avio_rl32(pb);
    int64_t header = 8;
    if (length == 1) {
        length = static_cast<int64_t>(avio_rb64(pb));
        header = 16;
    } else if (length == 0) {
        length = end - at;  // to the end of the enclosing box (or the file)
    }
    // A 64-bit length above INT64_MAX has turned negative and fails here; comparing with end - at
    // keeps at + length from overflowing.
    if (avio_feof(pb) != 0 || length < header || length > end - at) {
        return false;
    }
    box->llBody = at + header;
    box->llEnd = at + length;
    return true;
}
