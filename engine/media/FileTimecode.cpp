/*
 * Finds a start timecode among a file's metadata tags and counts frames on from it. Read parses
 * the tag at the stream's frame rate; At adds a frame index to the result and gives an empty
 * string until a Read has succeeded.
 */
#include "engine/media/FileTimecode.h"

#include "engine/media/SMediaFile.h"

extern "C" {
#include <libavutil/dict.h>
}

namespace {
// An empty tag counts as missing, so the search goes on to the next place.
const char* TimecodeTag(const AVDictionary* metadata) {
    const AVDictionaryEntry* entry = av_dict_get(metadata, "timecode", nullptr, 0);
    return entry != nullptr && entry->value != nullptr && entry->value[0] != '\0' ? entry->value
                                                                                  : nullptr;
}
}  // namespace

bool SFileTimecode::Read(const SMediaFile& file, int stream) {
    m_bHas = false;
    const AVFormatContext* format = file.Context();
    if (format == nullptr || stream < 0 || stream >= static_cast<int>(format->nb_streams)) {
        return false;
    }
    // The video stream's own tag, then the container's, then any other stream's (a tmcd
    // track).
    const char* tag = TimecodeTag(format->streams[stream]->metadata);
    if (tag == nullptr) {
        tag = TimecodeTag(format->metadata);
    }
    for (unsigned i = 0; tag == nullptr && i < format->nb_streams; ++i) {
        tag = TimecodeTag(format->streams[i]->metadata);
    }
    const AVRational rate = file.Stream(stream).frameRate;
    m_bHas = tag != nullptr && rate.num > 0 && rate.den > 0 &&
             av_timecode_init_from_string(&m_timecode, rate, tag, nullptr) == 0;
    return m_bHas;
}

std::string SFileTimecode::At(int64_t index) const {
    // FFmpeg takes the frame number as an int, hence the upper bound. In drop-frame at 30000/1001,
    // frame 1 after 00:00:59;29 is 00:01:00;02.
    if (!m_bHas || index < 0 || index > INT32_MAX) {
        return {};
    }
    char text[AV_TIMECODE_STR_SIZE];
    return av_timecode_make_string(&m_timecode, text, static_cast<int>(index));
}
