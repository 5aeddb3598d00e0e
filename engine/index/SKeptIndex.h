// Indexes of scanned files kept on disk, so that a file is read in full once and not at
// every opening: one file per video and stream in $XDG_CACHE_HOME/molvane/ (by default
// ~/.cache/molvane/), valid while the video keeps its path, size, modification time and
// inode. The folder is held to kDefaultLimit bytes, the least recently used dropped
// first. A kept index is outside input: one that is damaged, truncated, of another
// version or of another file is ignored and replaced, never trusted.
#pragma once

#include <cstdint>
#include <string>

#include "engine/index/PacketRecords.h"

class SKeptIndex {
public:
    static constexpr int64_t kDefaultLimit = int64_t{256} << 20;

    // The kept index of that stream of the file FFmpeg opened as url ("file:" and a path).
    SKeptIndex(const std::string& url, int stream);

    // False when there is none for the file as it is now, or it cannot be trusted, or
    // keeping is off.
    bool Load(SPacketList* list) const;
    // Keeps the packets of a scan, unless the file changed since this object was made.
    void Store(const SPacketList& list) const;

    // Off with --no-index-cache (false) or MOLVANE_NO_INDEX_CACHE=1.
    static void SetEnabled(bool enabled);
    static bool Enabled();
    // The folder the indexes go to; empty when there is no home to put it in.
    static std::string Folder();
    // Drops the least recently used indexes of folder until they hold at most limit bytes.
    static void Trim(const std::string& folder, int64_t limit);

private:
    struct SFileKey {
        int64_t llSize = -1;
        int64_t llModifiedNs = 0;
        int64_t llInode = 0;
        int64_t llDevice = 0;
        bool operator==(const SFileKey&) const = default;
    };
    static bool KeyOf(const std::string& path, SFileKey* key);

    std::string m_strPath;  // the video, absolute; empty: nothing to keep
    int m_nStream = 0;
    SFileKey m_key;         // the video when this object was made
    std::string m_strFile;  // its kept index
};
