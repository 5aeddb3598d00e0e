// Test clips made with the ffmpeg command: every frame carries its own index in
// its pixels, so a test can tell which frame it holds after any decoding,
// conversion or widening.
//
// Picture: the top quarter is a red band (R 220, G 40, B 40), which shows
// orientation and colour order; below it a grid of 8 x 2 cells, cell (cx, cy)
// white when bit cx + 8 * cy of the frame index is set, else black.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "output/SPicture.h"

struct SClipSpec {
    std::string ext = "avi";  // container, by file extension
    // Encoder options, e.g. {"-c:v", "ffv1", "-pix_fmt", "bgr0"}.
    std::vector<std::string> codecArgs = {"-c:v", "ffv1", "-pix_fmt", "bgr0"};
    int width = 320;
    int height = 240;
    int frames = 50;
    std::string rate = "25";  // a number or a fraction such as 30000/1001
    bool audio = false;       // add a sine tone track after the video stream
};

// Common clips.
SClipSpec AviFfv1Clip(int frames = 50);
SClipSpec AviMjpegClip(int frames = 50);
SClipSpec Mp4H264Clip(int frames = 75);  // long GOP with B-frames
SClipSpec MkvH264Clip(int frames = 50);
SClipSpec MxfMpeg2Clip(int width, int height, int frames = 30);
SClipSpec MpegPsClip(int frames = 50);
// MPEG-4 part 2 with B-frames in AVI, as most archived AVI files are coded.
SClipSpec AviXvidClip(int frames = 75);
SClipSpec OddSizeClip(int width = 321, int height = 241, int frames = 20);

// Makes the clip (once: clips are cached by how they are made, the pattern and FFmpeg's
// version included, in a folder under the temporary directory shared by all test programs)
// and returns its path.
std::string MakeClip(const SClipSpec& spec);
// A file made once by make (into the path it is given) and kept in that folder, by its
// recipe (whatever says how it is made) and FFmpeg's version.
std::string CachedFile(const std::string& recipe, const std::string& ext,
                       const std::function<void(const std::string& path)>& make);
// An audio-only file (a short WAV tone).
std::string MakeAudioOnlyFile();

// A fresh, empty folder for one test's outputs, removed with everything in it when the
// test program ends.
std::string MakeTempDir(const std::string& tag);
// The names in a folder, sorted.
std::vector<std::string> NamesIn(const std::string& folder);
// Copies a clip into a fresh folder (outputs land next to it), under name or else its own
// file name; returns the new path.
std::string CopyClip(const std::string& clip, const std::string& tag, const std::string& name = "");
// A file's bytes (empty when it cannot be read), and a file written with bytes.
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
// A copy of a clip holding only its first part (0..1 of its bytes), as one cut short while it
// was being written or sent.
std::string CutShortCopy(const std::string& clip, const std::string& tag, double part);

// Reads the index from a picture. pixels: rows of stride bytes, top row first, 3 bytes a
// pixel; bgr: byte order B, G, R. Returns -1 when the picture does not carry the pattern (no
// red band on top).
int DecodeFrameIndex(const uint8_t* pixels, int width, int height, int stride, bool bgr);
// The same from a BGR24 picture, as the program hands frames on.
int DecodeFrameIndex(const SPicture& picture);

// A lavfi source for the ffmpeg command's -i: the pattern above at that size and rate for
// that many seconds, numbered from 0. Filters placed after it (select, setpts, a cut) keep
// each frame's own number in its pixels.
std::string NumberedSource(int width, int height, const std::string& rate, double seconds);

// How many frames of the first video stream the ffmpeg libraries decode, as ffprobe
// -count_frames counts them: the count a test holds ours to.
int64_t FfprobeDecodedFrames(const std::string& path);

// Runs a program with arguments (no shell) and returns its exit status.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);
// Starts argv[0] with the rest as its arguments, in folder cwd (empty: this one), its output
// thrown away, and returns at once with its process id (-1 when it could not be started),
// for a test that ends it itself.
int StartQuietProgram(const std::vector<std::string>& argv, const std::string& cwd = "");
