/*
 * Makes numbered video clips by running the ffmpeg command, and reads the number back from decoded
 * pixels. A spec function fills an SClipSpec, MakeClip turns it into a command line, and
 * CachedFile runs that only when the shared folder has no file of the same recipe.
 * DecodeFrameIndex undoes the geq expression built here, so band, grid and colours must change in
 * both together. CopyClip gives a test its own file in a temporary folder, so that the cached one
 * can stay as it was made.
 */
#include "tests/common/TestClips.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdexcept>

extern "C" {
#include <libavutil/avutil.h>
}

namespace fs = std::filesystem;

namespace {

// One channel's value at pixel (X, Y) of frame N. On the 64x48 drawing the band is 12 rows high
// and a cell 8 by 18 pixels, so X=20, Y=35 falls in column 2, row 1, and shows bit 10 of N. The
// outer single quotes keep ffmpeg from taking the commas as the ends of filters.
std::string PatternExpression(int redValue) {
    std::string cell =
        "if(bitand(floor(N/pow(2,floor(X*8/W)+8*floor((Y-H/4)*2/(H-H/4)))),1),235,16)";
    return "'if(lt(Y,H/4)," + std::to_string(redValue) + "," + cell + ")'";
}

// The pattern drawn on a picture of that size (the colour source rounds odd sizes to even:
// it is made larger and cropped in RGB).
std::string PatternFilter(int width, int height) {
    // Red gets 220 in the band, green and blue 40; in the cells the three channels are equal,
    // which makes them grey levels.
    return "format=gbrp,crop=" + std::to_string(width) + ":" + std::to_string(height) +
           ":0:0,geq=r=" + PatternExpression(220) + ":g=" + PatternExpression(40) +
           ":b=" + PatternExpression(40);
}

std::string ClipCacheDir() {
    // The user id in the name gives each user a folder of their own, so nobody meets files they
    // may not write.
    fs::path dir = fs::temp_directory_path() / ("molvane-clips-" + std::to_string(getuid()));
    fs::create_directories(dir);
    return dir.string();
}

// The pattern drawn small (geq is slow on large pictures) and widened without smoothing,
// so that the band stays the top quarter and every cell centre keeps its colour.
std::string SmallPatternScaled(int width, int height) {
    return PatternFilter(64, 48) + ",scale=" + std::to_string(width) + ":" +
           std::to_string(height) + ":flags=neighbor";
}

// What a cached file is made by: the recipe, and the FFmpeg libraries that make it (the
// ffmpeg command on this machine is of the same build).
std::string CacheKey(const std::string& recipe) {
    // A changed recipe or another FFmpeg gives another name, so a file made the old way is not
    // picked up; it stays in the folder, as nothing here deletes it.
    return std::to_string(std::hash<std::string>{}(recipe + "|" + av_version_info()));
}

}  // namespace

SClipSpec AviFfv1Clip(int frames) {
    // The defaults of SClipSpec are this clip: lossless FFV1 in RGB, so the colours pass through
    // the codec unchanged.
    SClipSpec spec;
    spec.frames = frames;
    return spec;
}

SClipSpec AviMjpegClip(int frames) {
    SClipSpec spec;
    spec.codecArgs = {"-c:v", "mjpeg", "-q:v", "2", "-pix_fmt", "yuvj420p"};
    spec.frames = frames;
    return spec;
}

SClipSpec Mp4H264Clip(int frames) {
    SClipSpec spec;
    spec.ext = "mp4";
    // Key frames are at most 50 frames apart, so the default 75 frames need a second one, and a
    // seek can land in either group.
    spec.codecArgs = {"-c:v", "libx264", "-preset", "veryfast", "-crf",     "18",
                      "-g",   "50",      "-bf",     "3",        "-pix_fmt", "yuv420p"};
    spec.frames = frames;
    return spec;
}

SClipSpec MkvH264Clip(int frames) {
    // The same encoding as the MP4 clip, so that only the container differs.
    SClipSpec spec = Mp4H264Clip(frames);
    spec.ext = "mkv";
    return spec;
}

SClipSpec MxfMpeg2Clip(int width, int height, int frames) {
    SClipSpec spec;
    spec.ext = "mxf";
    spec.codecArgs = {"-c:v", "mpeg2video", "-q:v", "2", "-pix_fmt", "yuv422p"};
    spec.width = width;
    spec.height = height;
    spec.frames = frames;
    return spec;
}

SClipSpec MpegPsClip(int frames) {
    SClipSpec spec;
    spec.ext = "mpg";
    spec.codecArgs = {"-c:v", "mpeg2video", "-q:v", "2", "-pix_fmt", "yuv420p"};
    spec.frames = frames;
    return spec;
}

SClipSpec AviXvidClip(int frames) {
    SClipSpec spec;
    // The tag sets the codec's four-character code in the AVI to XVID, though FFmpeg's own mpeg4
    // encoder writes the stream.
    spec.codecArgs = {"-c:v", "mpeg4", "-vtag", "XVID", "-q:v", "4", "-bf", "2", "-g", "50"};
    spec.frames = frames;
    return spec;
}

SClipSpec OddSizeClip(int width, int height, int frames) {
    // Keeps the default bgr0, which has no subsampled chroma and so can hold an odd width and
    // height.
    SClipSpec spec;
    spec.width = width;
    spec.height = height;
    spec.frames = frames;
    return spec;
}

int StartQuietProgram(const std::vector<std::string>& argv, const std::string& cwd) {
    // The parent returns at once with the child's id, or with fork's -1. Nothing here waits for
    // the child, so the caller has to reap it.
    const pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
        // _exit, here and after a failed exec, leaves without running the exit handlers and static
        // destructors copied from the parent. 126 means the folder could not be entered, 127 that
        // the program could not be started.
        _exit(126);
    }
    std::vector<char*> args;
    for (const auto& a : argv) {
        // The pointers lead into argv's own strings, which live until exec replaces the process;
        // execvp needs the list closed by a null pointer.
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

// Only standard output is collected, appended to what output already holds; errors still go to the
// test's own stderr. argv must have at least the program's name.
int RunProgram(const std::vector<std::string>& argv, std::string* output) {
    int pipeFds[2] = {-1, -1};
    // Close-on-exec: a program another thread starts meanwhile must not keep the pipe open,
    // or the read below would wait for that program's end.
    if (output != nullptr && pipe2(pipeFds, O_CLOEXEC) != 0) {
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        if (output != nullptr) {
            // The duplicate made by dup2 does not inherit close-on-exec, so stdout stays open in
            // the new program while both original pipe ends go.
            dup2(pipeFds[1], STDOUT_FILENO);
            close(pipeFds[0]);
            close(pipeFds[1]);
        }
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    if (output != nullptr) {
        // The parent must drop its own write end, or read would never report the end of the
        // output.
        close(pipeFds[1]);
        char buffer[4096];
        ssize_t n;
        // Reads to the end before waiting: a child with more output than the pipe holds would
        // block on its write, and waitpid would then never return.
        while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
            output->append(buffer, static_cast<size_t>(n));
        }
        close(pipeFds[0]);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A program ended by a signal has no exit status and gives -1; one that could not be started
    // gives 127.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// make must throw when it fails: the final name then never appears, and the next call tries again.
std::string CachedFile(const std::string& recipe, const std::string& ext,
                       const std::function<void(const std::string& path)>& make) {
    fs::path path = fs::path(ClipCacheDir()) / ("clip-" + CacheKey(recipe) + "." + ext);
    if (fs::exists(path)) {
        return path.string();
    }
    // Written under a unique name first so concurrent test programs never see half a file.
    fs::path partial = path;
    partial.replace_filename("partial-" + std::to_string(getpid()) + "-" +
                             path.filename().string());
    make(partial.string());
    // A rename within one folder is atomic. When two programs make the same clip at once, the
    // later rename replaces the file with an equal one.
    fs::rename(partial, path);
    return path.string();
}

std::string MakeClip(const SClipSpec& spec) {
    // The colour source has no end of its own; -frames:v below sets the length.
    std::vector<std::string> argv = {
        "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=black:s=65x49:r=" + spec.rate};
    if (spec.audio) {
        argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"});
    }
    argv.insert(argv.end(), {"-frames:v", std::to_string(spec.frames), "-vf",
                             SmallPatternScaled(spec.width, spec.height)});
    argv.insert(argv.end(), spec.codecArgs.begin(), spec.codecArgs.end());
    if (spec.audio) {
        // The sine source is endless too, so -shortest ends the sound with the video. AVI and MXF
        // get PCM, the others AAC.
        argv.insert(
            argv.end(),
            {"-c:a", spec.ext == "avi" || spec.ext == "mxf" ? "pcm_s16le" : "aac", "-shortest"});
    }
    argv.push_back("-f");
    // ffmpeg's -f takes a format's name, which for mkv, mpg and ts is not the extension; avi, mp4
    // and mxf pass as they are.
    argv.push_back(spec.ext == "mkv"   ? "matroska"
                   : spec.ext == "mpg" ? "mpeg"
                   : spec.ext == "ts"  ? "mpegts"
                                       : spec.ext);
    // The recipe is taken before the output path is added, since that path holds the process id
    // and would give each program a different key.
    std::string recipe;
    for (const std::string& arg : argv) {
        recipe += arg + "|";
    }
    return CachedFile(recipe, spec.ext, [&](const std::string& partial) {
        argv.push_back(partial);
        if (RunProgram(argv) != 0) {
            throw std::runtime_error("ffmpeg could not make the test clip " + partial);
        }
    });
}

std::string MakeAudioOnlyFile() {
    // A fixed name without a CacheKey: once the file exists it is used as it is, whatever the
    // command below says.
    fs::path path = fs::path(ClipCacheDir()) / "audio-only.wav";
    if (!fs::exists(path)) {
        fs::path partial = path;
        partial.replace_filename("partial-" + std::to_string(getpid()) + "-audio-only.wav");
        if (RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "sine=frequency=440:duration=1", partial.string()}) != 0) {
            throw std::runtime_error("ffmpeg could not make " + path.string());
        }
        fs::rename(partial, path);
    }
    return path.string();
}

std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives entries in no set order; sorting lets a test compare with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// The folders a test program made, removed when it ends (by the process that made them,
// not by a child that exits without exec).
class STempDirs {
public:
    ~STempDirs() {
        // A forked child has a copy of this object, and its exit would otherwise delete folders
        // the parent still uses.
        if (getpid() != m_nPid) {
            return;
        }
        std::error_code error;
        for (const std::string& dir : m_dirs) {
            // The error_code form does not throw, which a destructor must not do; a folder that
            // cannot be removed is left behind.
            fs::remove_all(dir, error);
        }
    }
    std::string Make(const std::string& tag) {
        std::lock_guard lock(m_mutex);
        // The number of folders made so far keeps names apart within one program: tag "cut" in
        // process 4321 gives molvane-test-cut-4321-0 if it comes first.
        fs::path dir =
            fs::temp_directory_path() / ("molvane-test-" + tag + "-" + std::to_string(m_nPid) +
                                         "-" + std::to_string(m_dirs.size()));
        // Process ids come round again, so an ended program may have left a folder of this name.
        fs::remove_all(dir);
        fs::create_directories(dir);
        m_dirs.push_back(dir.string());
        return dir.string();
    }

private:
    std::mutex m_mutex;
    const pid_t m_nPid = getpid();
    std::vector<std::string> m_dirs;
};

}  // namespace

std::string MakeTempDir(const std::string& tag) {
    // Built at the first call and destroyed at normal exit, which is when the folders go.
    static STempDirs dirs;
    return dirs.Make(tag);
}

std::string CopyClip(const std::string& clip, const std::string& tag, const std::string& name) {
    const fs::path target =
        fs::path(MakeTempDir(tag)) / (name.empty() ? fs::path(clip).filename() : fs::path(name));
    fs::copy_file(clip, target);
    return target.string();
}

int64_t FfprobeDecodedFrames(const std::string& path) {
    std::string output;
    RunProgram({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path},
               &output);
    // The exit status is not looked at: output that does not start with a number, or none at all,
    // counts as 0 frames.
    return std::atoll(output.c_str());
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings a failed open or write to light; the destructor would close the file
    // without a word.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string CutShortCopy(const std::string& clip, const std::string& tag, double part) {
    const std::string out = CopyClip(clip, tag);
    // The size is rounded down: half of 1001 bytes keeps 500.
    fs::resize_file(out, static_cast<uintmax_t>(static_cast<double>(fs::file_size(out)) * part));
    return out;
}

std::string NumberedSource(int width, int height, const std::string& rate, double seconds) {
    // Drawn small and widened without smoothing, since geq is slow on large pictures: the
    // band stays the top quarter and every cell centre keeps its colour. geq's N counts
    // the frames it draws, before any later filter drops or moves them.
    return "color=c=black:s=65x49:r=" + rate + ":d=" + std::to_string(seconds) + "," +
           SmallPatternScaled(width, height);
}

int DecodeFrameIndex(const SPicture& picture) {
    if (picture.Empty() || picture.m_format.m_ePixels != EPixelFormat::Bgr24) {
        return -1;
    }
    return DecodeFrameIndex(picture.m_pRows, picture.m_format.m_nWidth, picture.m_format.m_nHeight,
                            picture.m_format.m_nStride, true);
}

int DecodeFrameIndex(const uint8_t* pixels, int width, int height, int stride, bool bgr) {
    // Mean of a small patch around (x, y) in picture coordinates (y = 0 is the top row).
    auto sample = [&](int x, int y, int channel) {
        int sum = 0, count = 0;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                // Clamping keeps the 3 x 3 patch inside very small pictures; the mean evens out
                // coding noise.
                int px = std::clamp(x + dx, 0, width - 1);
                int py = std::clamp(y + dy, 0, height - 1);
                sum += pixels[static_cast<size_t>(py) * stride + px * 3 + channel];
                ++count;
            }
        }
        return sum / count;
    };
    const int red = bgr ? 2 : 0;
    const int blue = bgr ? 0 : 2;
    int bandY = height / 8;
    // The band must read as red, not merely bright. With red and blue swapped it gives about 40
    // and 220 and fails; upside down, a white cell fails on blue and a black one on red.
    if (sample(width / 2, bandY, red) < 150 || sample(width / 2, bandY, blue) > 100) {
        return -1;
    }
    int gridTop = height / 4;
    int gridHeight = height - gridTop;
    int index = 0;
    for (int cy = 0; cy < 2; ++cy) {
        for (int cx = 0; cx < 8; ++cx) {
            // Cell centres: at 320x240 the columns lie at x = 20, 60 up to 300, the rows at y =
            // 105 and 195.
            int x = (2 * cx + 1) * width / 16;
            int y = gridTop + (2 * cy + 1) * gridHeight / 4;
            // Green sits in the middle in both byte orders, and 128 lies about halfway between
            // black 16 and white 235. Frame 5 lights cells 0 and 2, giving 1 + 4. Sixteen cells
            // hold 0 to 65535, after which the numbers start again.
            if (sample(x, y, 1) > 128) {
                index |= 1 << (cx + 8 * cy);
            }
        }
    }
    return index;
}
