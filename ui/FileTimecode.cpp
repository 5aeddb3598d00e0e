/*
 * Finds the starting timecode in a video's metadata and turns frame indices into timecodes counted
 * from it. Read does the file work once and keeps the parsed start in m_timecode; At then needs no
 * file. m_bHas links the two: until a Read has succeeded, At returns an empty text.
 */
#include "ui/FileTimecode.h"

#include <memory>

#include "engine/media/SMediaFile.h"

extern "C" {
#include <libavutil/dict.h>
}

namespace {
// A tag with an empty value counts as none. The text belongs to the dictionary, so it is valid
// only while the file is open.
const char* TimecodeTag(const AVDictionary* metadata) {
    const AVDictionaryEntry* entry = av_dict_get(metadata, "timecode", nullptr, 0);
    return entry != nullptr && entry->value != nullptr && entry->value[0] != '\0' ? entry->value
                                                                                  : nullptr;
}
}  // namespace

bool SFileTimecode::Read(const std::string& path) {
    // Cleared first, so that a Read that fails does not leave the timecode of the file read
    // before.
    m_bHas = false;
    if (path.empty()) {
        return false;
    }
    // Opened as the analysis opens it: the named file alone, never what a playlist names.
    std::string error;
    const std::shared_ptr<SMediaFile> file = SMediaFile::Open(path, &error);
    if (!file || !file->Claim()) {
        return false;
    }
    const AVFormatContext* format = file->Context();
    const int video = av_find_best_stream(const_cast<AVFormatContext*>(format), AVMEDIA_TYPE_VIDEO,
                                          -1, -1, nullptr, 0);
    if (video < 0) {
        return false;
    }
    // The video stream's own tag, then the container's, then any other stream's (a tmcd
    // track).
    const char* tag = TimecodeTag(format->streams[video]->metadata);
    if (tag == nullptr) {
        tag = TimecodeTag(format->metadata);
    }
    // The condition on tag ends the search at the first stream that has one.
    for (unsigned i = 0; tag == nullptr && i < format->nb_streams; ++i) {
        tag = TimecodeTag(format->streams[i]->metadata);
    }
    // The text cannot be parsed without a frame rate: at 25 frames/s a tag of 01:00:00:00 makes
    // At(25) return 01:00:01:00.
    const AVRational rate = file->Stream(video).frameRate;
    m_bHas = tag != nullptr && rate.num > 0 && rate.den > 0 &&
             av_timecode_init_from_string(&m_timecode, rate, tag, nullptr) == 0;
    return m_bHas;
}

std::string SFileTimecode::At(int64_t index) const {
    // FFmpeg takes the frame number as an int, so a larger index is refused rather than cut.
    if (!m_bHas || index < 0 || index > INT32_MAX) {
        return {};
    }
    char text[AV_TIMECODE_STR_SIZE];
    return av_timecode_make_string(&m_timecode, text, static_cast<int>(index));
}
