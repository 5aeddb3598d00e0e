/*
 * Builds a folder of decoy inputs beside the files they point at, and reports through inotify
 * which of those targets get opened. The folder has to be built first, because a watch can only be
 * added to a file that exists and the building itself opens some of the targets. The program under
 * test runs after the watch is constructed, and Opened() then reads what the kernel queued
 * meanwhile.
 */
#include "tests/common/ReferringFiles.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/common/TestClips.h"

namespace fs = std::filesystem;

std::string MakeReferringFolder(std::vector<SReferringCase>* cases) {
    const fs::path dir = MakeTempDir("referring");
    // What the files point at: a transport stream segment (which a playlist's reader would
    // decode) and an MP4.
    SClipSpec segment = Mp4H264Clip(10);
    segment.ext = "ts";
    fs::copy_file(MakeClip(segment), dir / "secret.ts");
    const std::string video = MakeClip(Mp4H264Clip(10));
    fs::copy_file(video, dir / "secret.mp4");
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // copy below reads it.
    std::ofstream(dir / "innocent.mp4")
        << "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:0.4,\n"
        << "file://" << (dir / "secret.ts").string() << "\n#EXT-X-ENDLIST\n";
    std::ofstream(dir / "list.mp4") << "ffconcat version 1.0\nfile 'secret.mp4'\n";
    // The same under their own extensions, and a DASH manifest.
    fs::copy_file(dir / "innocent.mp4", dir / "playlist.m3u8");
    fs::copy_file(dir / "list.mp4", dir / "list.txt");
    std::ofstream(dir / "manifest.mpd")
        << "<?xml version=\"1.0\"?>\n"
        << "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
        << "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\" "
        << "mediaPresentationDuration=\"PT0.4S\" minBufferTime=\"PT1S\">\n"
        << "<Period><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"1\" "
        << "bandwidth=\"100000\" width=\"320\" height=\"240\" codecs=\"avc1.64000d\">"
        << "<BaseURL>secret.mp4</BaseURL></Representation></AdaptationSet></Period></MPD>\n";
    fs::copy_file(dir / "manifest.mpd", dir / "dash.mp4");
    // Local files whose names a protocol would take for what to fetch.
    fs::copy_file(video, dir / "concat:secret.mp4");
    fs::create_directories(dir / "http:" / "localhost:9");
    fs::copy_file(video, dir / "http:" / "localhost:9" / "secret.mp4");
    // One picture named like a numbered series, frame1.png its would-be first member.
    const std::string png = (dir / "frame1.png").string();
    RunProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=64x48", "-frames:v",
                "1", png});
    // Taken as a pattern, the name would lead to frame1.png, which ReferredFiles lists; taken
    // literally, it opens only this copy.
    fs::copy_file(png, dir / "frame%d.png");

    // The system's text for ENOENT. "concat:secret.mp4|secret.ts" must give it although both parts
    // exist, since no file has that whole name.
    const char* const missing = "No such file or directory";
    *cases = {
        {"HLS playlist named .mp4", "innocent.mp4", false, kRefersText},
        {"concat list named .mp4", "list.mp4", false, kRefersText},
        {"HLS playlist", "playlist.m3u8", false, kRefersText},
        {"ffconcat list", "list.txt", false, kRefersText},
        {"DASH manifest", "manifest.mpd", false, kRefersText},
        {"DASH manifest named .mp4", "dash.mp4", false, kRefersText},
        {"concat: name, no such file", "concat:secret.mp4|secret.ts", false, missing},
        {"concat: name of a local video", "concat:secret.mp4", true, ""},
        {"http:// name, no such file", "http://localhost:9/nothing.mp4", false, missing},
        {"http:// name of a local video", "http://localhost:9/secret.mp4", true, ""},
        {"numbered-series name of one picture", "frame%d.png", true, ""},
    };
    return dir.string();
}

std::vector<std::string> ReferredFiles(const std::string& folder) {
    return {folder + "/secret.ts", folder + "/secret.mp4", folder + "/frame1.png"};
}

// Non-blocking, so that Opened() can stop at an empty queue; close-on-exec, so that programs the
// test starts do not inherit the descriptor.
SOpenWatch::SOpenWatch(const std::vector<std::string>& paths)
    : m_nFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), m_paths(paths) {
    for (const std::string& path : paths) {
        const int watch = m_nFd >= 0 ? inotify_add_watch(m_nFd, path.c_str(), IN_OPEN) : -1;
        if (watch >= 0) {
            // A failed watch is not stored, so m_watches[i] belongs to m_paths[i] only when the
            // sizes match, which Ok() checks.
            m_watches.push_back(watch);
        }
    }
}

SOpenWatch::~SOpenWatch() {
    if (m_nFd >= 0) {
        close(m_nFd);
    }
}

// Reading drains the queue, so a second call returns only later openings.
std::vector<std::string> SOpenWatch::Opened() {
    std::vector<std::string> opened;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = m_nFd >= 0 ? read(m_nFd, buffer, sizeof buffer) : -1;
        // With nothing queued, read fails with EAGAIN, which ends the loop like any other error.
        if (n <= 0) {
            return opened;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            for (size_t i = 0; i < m_watches.size(); ++i) {
                if (m_watches[i] == event->wd && (event->mask & IN_OPEN) != 0) {
                    opened.push_back(m_paths[i]);
                }
            }
            // Records vary in length: len counts the name bytes after the header.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}
