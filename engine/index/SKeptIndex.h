// Indexes of scanned files kept on disk, so that a file is read in full once and not at
// every opening: one file per video and stream in $XDG_CACHE_HOME/molvane/ (by default
// ~/.cache/molvane/), valid while the video keeps its path, size, modification and change
// times, inode and device, and the first and last 64 KiB it had (hashed at every opening:
// a rewrite in place that keeps the size and puts the modification time back, on a file
// system whose change times cannot be trusted, still shows there). The folder is held to
// kDefaultLimit bytes, the least recently used dropped first. A kept index is outside
// input: one that is damaged, truncated, of another version or of another file, whose
// packets make no sense for the video, or that is not a regular file, is ignored and
// replaced, never trusted, and reading it never waits (a FIFO in its place).
#pragma once

#include <cstdint>
#include <string>

#include "engine/index/KeptIndexFile.h"

// A kept file written under a temporary name in its folder (made, 0700, if missing) and
// renamed over its name once whole: a reader sees the old file or the new one, never part
// of one. Dropped unless committed.
class SKeptFileWriter {
public:
    explicit SKeptFileWriter(std::string file);
    ~SKeptFileWriter();
    SKeptFileWriter(const SKeptFileWriter&) = delete;
    SKeptFileWriter& operator=(const SKeptFileWriter&) = delete;

    // False once anything failed (nothing will be kept).
    bool Ok() const { return m_nFd >= 0; }
    void Write(const void* data, size_t size);
    // Puts the file in place and holds the folder to its limit; false when it is not.
    bool Commit();

private:
    void Drop();

    std::string m_strFile;
    std::string m_strTemp;
    int m_nFd = -1;
};

class SKeptIndex {
public:
    static constexpr int64_t kDefaultLimit = int64_t{256} << 20;

    // The kept index of that stream of the file FFmpeg opened as url ("file:" and a path);
    // none (nothing loaded, nothing stored) when keep is false or the environment turns
    // keeping off.
    SKeptIndex(const std::string& url, int stream, bool keep);

    // False when there is none for the file as it is now, or it cannot be trusted, or
    // keeping is off. shownAsDecoded: the stream shows its pictures in decoding order
    // (see KeptPacketsMakeSense). *indexed: whether the scan that kept them made a frame
    // index of them (a stream no index can be made of is not scanned again either).
    bool Load(SPacketList* list, bool shownAsDecoded, bool* indexed) const;
    // Keeps the packets of a scan, unless the file changed since this object was made: in
    // two steps, so that the index can be made of the packets in between (it takes them).
    // Empty when there is nothing to keep.
    std::string Encode(const SPacketList& list) const;
    void Store(std::string bytes, bool indexed) const;

    // MOLVANE_NO_INDEX_CACHE=1 turns keeping off for every opening.
    static bool TurnedOffByEnvironment();
    // The folder the indexes go to; empty when there is no home to put it in.
    static std::string Folder();
    // Drops the least recently used kept files of folder until they hold at most limit bytes.
    static void Trim(const std::string& folder, int64_t limit);
    // The key an index kept now would hold for the video at path (two reads of 64 KiB);
    // false when it is not a regular file or cannot be read.
    static bool KeyOfVideo(const std::string& path, SKeptFileKey* key);

    // What else is kept of the same video and stream sits beside its index, under the same
    // name with another ending (".stats"), keyed and checked the same way, and counts
    // towards the same limit. The file's name; empty when nothing can be kept.
    std::string Beside(const char* suffix) const;
    // The video this object was made for (an empty path: nothing to keep).
    const SKeptHeader& Header() const { return m_header; }
    // The video has not been written to since this object was made (any write changes its
    // change time).
    bool Unchanged() const;
    // Reads a kept file whole, when it is a regular file of at most limit bytes (never
    // waiting on it: a FIFO in its place), and marks it used now.
    static bool ReadKept(const std::string& file, int64_t limit, std::string* bytes);

private:
    // The key of the regular file at path, its hash left out.
    static bool KeyOf(const std::string& path, SKeptFileKey* key);

    SKeptHeader m_header;   // the video when this object was made; empty path: nothing to keep
    std::string m_strFile;  // its kept index
};
