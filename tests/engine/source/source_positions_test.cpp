// Frame-exact positions on files people bring, made from a source whose every frame
// shows its own number in its pixels: the file's frames, as the ffmpeg command decodes
// them, are the reference. A linear decode through the source, random seeks while paused,
// and steps across key frames must deliver at each place (the number the document's
// index formula makes of the sample time) the frame the reference has there, with the
// same pixels as the linear decode. The count is what decodes, as ffprobe counts it.
// (MPEG program streams that pack several pictures into one packet leave some pictures
// without a time: they are not indexed and keep the media-time path, which the playback
// tests cover.)
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "tests/common/TestPictures.h"
#include "tests/engine/support/SourceTestHarness.h"
#include "engine/source/SFrameCache.h"

namespace {

constexpr auto kFrameWait = std::chrono::seconds(10);

uint64_t Hash(const uint8_t* data, size_t size) {
    uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (size_t i = 0; i < size; ++i) {
        hash = (hash ^ data[i]) * 1099511628211ull;
    }
    return hash;
}

// What one delivery was: its place (from the sample time), the hash of its pixels and
// the number its picture shows.
struct SSeen {
    int64_t llNumber;
    uint64_t llHash;
    int nShown;
};

// Records every frame delivered.
class SHashRecorder {
public:
    explicit SHashRecorder(const SPictureFormat& format) : m_format(format) {}
    SFrameCallback Callback() {
        return [this](const SFrameStamp& stamp, SDeliveredFrame& frame) {
            if (const SPicture picture = frame.Converted(); !picture.Empty()) {
                Record(stamp.m_llIndex, picture);
            }
        };
    }
    void Record(int64_t number, const SPicture& picture) {
        const int shown = picture.m_format == m_format ? DecodeFrameIndex(picture) : -1;
        std::lock_guard lock(m_mutex);
        m_frames.push_back({number, Hash(picture.m_pRows, picture.m_format.Bytes()), shown});
        m_changed.notify_all();
    }
    // The next frame after the first `seen`; false after the wait.
    bool WaitFor(size_t seen, SSeen* frame) {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, kFrameWait, [&] { return m_frames.size() > seen; })) {
            return false;
        }
        *frame = m_frames[seen];
        return true;
    }
    size_t Count() {
        std::lock_guard lock(m_mutex);
        return m_frames.size();
    }
    std::vector<SSeen> Frames() {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }

private:
    const SPictureFormat m_format;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SSeen> m_frames;
};

struct SFileCase {
    std::string strName;
    std::vector<std::vector<std::string>> commands;  // ffmpeg runs; "OUT" and "SRC" replaced
    int64_t llKey = 0;      // a key frame to step forward and back across; 0: none
    int64_t llCacheMb = 0;  // the frame cache's budget; 0: the default
    int nDropEvery = 0;     // the source frames n with n % this == 3 were dropped; 0: none
};

void PrintTo(const SFileCase& c, std::ostream* out) {
    *out << c.strName;
}

// Made once (CachedFile), not at every run.
std::string Make(const SFileCase& c) {
    std::string recipe;
    std::string ext;
    for (const auto& command : c.commands) {
        for (const std::string& arg : command) {
            recipe += arg + "|";
            ext = arg.rfind("OUT.", 0) == 0 ? arg.substr(4) : ext;
        }
        recipe += "\n";
    }
    return CachedFile(recipe, ext, [&](const std::string& path) {
        const std::string dir = MakeTempDir("positions_" + c.strName);
        std::string source, out;
        for (size_t i = 0; i < c.commands.size(); ++i) {
            std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
            for (std::string arg : c.commands[i]) {
                if (arg == "SRC") {
                    arg = source;
                } else if (arg.rfind("OUT.", 0) == 0) {
                    out = dir + "/" + c.strName + std::to_string(i) + arg.substr(3);
                    arg = out;
                }
                argv.push_back(arg);
            }
            std::string output;
            if (RunProgram(argv, &output) != 0) {
                throw std::runtime_error("ffmpeg could not make " + out + ": " + output);
            }
            source = out;
        }
        std::filesystem::copy_file(out, path);
    });
}

const std::vector<std::string> kSource = {"-f", "lavfi", "-i", NumberedSource(426, 240, "25", 4)};

std::vector<std::string> With(std::vector<std::string> args,
                              const std::vector<std::string>& source = kSource) {
    std::vector<std::string> all = source;
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

const std::string kVfr =
    "select='not(eq(mod(n\\,7)\\,3))',setpts='PTS+if(eq(mod(N\\,4)\\,1)\\,0.012/TB\\,0)'";

// The cuts copy from a point to the end: a copy that also stops early can keep a
// P-frame and lose the B-frame shown before it, which no numbering can put back.
std::vector<SFileCase> Cases() {
    return {
        {"vfr_mp4",
         {With({"-vf", kVfr, "-vsync", "vfr", "-c:v", "libx264", "-g", "30", "OUT.mp4"})},
         0,
         0,
         7},
        {"editlist_mp4",
         {With({"-c:v", "libx264", "-g", "25", "OUT.mp4"}),
          {"-ss", "1.3", "-i", "SRC", "-c", "copy", "OUT.mp4"}}},
        {"opengop_mpeg2", {With({"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "OUT.ts"})}},
        {"opengop_h264",
         {With({"-c:v", "libx264", "-bf", "3", "-x264-params", "open-gop=1:keyint=20:min-keyint=20",
                "OUT.mkv"})}},
        {"cut_ts",
         {With({"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-f", "mpegts", "OUT.ts"}),
          {"-ss", "1.5", "-i", "SRC", "-c", "copy", "OUT.ts"}}},
        {"interlaced_mpeg2",
         {With({"-vf", "scale=426:240", "-c:v", "mpeg2video", "-flags", "+ilme+ildct", "-top", "1",
                "-g", "15", "OUT.ts"})}},
        {"h264_avi", {With({"-c:v", "libx264", "-bf", "2", "-g", "12", "OUT.avi"})}},
        {"xvid_avi",
         {With({"-c:v", "mpeg4", "-vtag", "XVID", "-q:v", "4", "-bf", "2", "-g", "50", "OUT.avi"})},
         51},
        {"vfr_mkv",
         {With({"-vf", kVfr, "-vsync", "vfr", "-c:v", "libx264", "-g", "30", "OUT.mkv"})},
         0,
         0,
         7},
        {"mxf",
         {With({"-vf", "scale=320:240", "-c:v", "mpeg2video", "-g", "12", "-bf", "2", "OUT.mxf"})}},
        // A long GOP with B-frames at HD (small enough for the sanitizer builds), in a cache
        // that holds a dozen of its frames.
        {"longgop_720p",
         {With({"-c:v", "libx264", "-preset", "veryfast", "-bf", "3", "-g", "40", "-pix_fmt",
                "yuv420p", "OUT.mp4"},
               {"-f", "lavfi", "-i", NumberedSource(1280, 720, "25", 2.4)})},
         40,
         20},
        {"odd_854x480",
         {With({"-c:v", "libx264", "-bf", "2", "-g", "30", "OUT.mp4"},
               {"-f", "lavfi", "-i", NumberedSource(854, 480, "25", 3)})},
         30},
    };
}

class SourcePositions : public testing::TestWithParam<SFileCase> {};

TEST_P(SourcePositions, EveryPositionDeliversThatFrame) {
    const std::string path = Make(GetParam());
    ASSERT_FALSE(path.empty());
    const int64_t budget = GetParam().llCacheMb > 0 ? GetParam().llCacheMb << 20 : int64_t{1} << 30;
    SFrameCache::ResetPeak();
    STestSource source;
    source.options.m_llCacheBytes = budget;
    // The recorder needs the frame time, known once open: open, then set it.
    ASSERT_EQ(source.Build(path, nullptr), ESourceResult::Ok) << source.strError;
    SHashRecorder recorder(source.format);
    source.pSource->SetFrameCallback(recorder.Callback());

    // The reference: the numbers the file's frames show as the ffmpeg command decodes
    // them, which follow the source's own rule: consecutive, but for the dropped frames.
    const std::vector<int> shown =
        DecodeVideoIndexes(path, source.format.m_nWidth, source.format.m_nHeight);
    ASSERT_FALSE(shown.empty());
    ASSERT_GE(shown[0], 0);
    for (size_t i = 1; i < shown.size(); ++i) {
        int next = shown[i - 1] + 1;
        if (const int every = GetParam().nDropEvery; every > 0 && next % every == 3) {
            ++next;
        }
        ASSERT_EQ(shown[i], next) << "the reference breaks its rule at " << i;
    }

    ASSERT_NE(source.pSource->Index(), nullptr) << "not indexed";
    ASSERT_TRUE(source.pSource->HasFramePositions());
    source.bFramePositions = true;
    const int64_t count = source.pSource->FrameCount();
    EXPECT_EQ(count, FfprobeDecodedFrames(path));
    ASSERT_EQ(static_cast<int64_t>(shown.size()), count);

    // One linear decode: frames 0, 1, 2, ... each once.
    source.pSource->Run();
    EXPECT_EQ(source.WaitForEnd(), ESourceEnd::Completed);
    source.pSource->Pause();
    const auto linear = recorder.Frames();
    ASSERT_EQ(static_cast<int64_t>(linear.size()), count);
    for (size_t i = 0; i < linear.size(); ++i) {
        ASSERT_EQ(linear[i].llNumber, static_cast<int64_t>(i)) << "frame numbered out of order";
        ASSERT_EQ(linear[i].nShown, shown[i]) << "frame " << i << " is another picture";
    }

    // Random positions, then steps forward and back across the whole stream.
    std::mt19937 random(12345);
    std::vector<int64_t> targets;
    for (int i = 0; i < 30; ++i) {
        targets.push_back(static_cast<int64_t>(random() % static_cast<uint32_t>(count)));
    }
    for (int64_t n = count - 12; n < count; ++n) {
        targets.push_back(n);
    }
    for (int64_t n = 14; n >= 0; --n) {
        targets.push_back(n);
    }
    if (const int64_t key = GetParam().llKey; key > 0) {
        for (int64_t n = key - 4; n <= key + 4; ++n) {
            targets.push_back(n);
        }
        for (int64_t n = key + 3; n >= key - 4; --n) {
            targets.push_back(n);
        }
    }
    int mismatches = 0;
    for (int64_t target : targets) {
        const size_t seen = recorder.Count();
        source.Seek(target);
        SSeen frame{};
        ASSERT_TRUE(recorder.WaitFor(seen, &frame)) << "no frame for " << target;
        const auto at = static_cast<size_t>(target);
        if (frame.llNumber != target || frame.nShown != shown[at] ||
            frame.llHash != linear[at].llHash) {
            ADD_FAILURE() << "frame " << target << " (showing " << shown[at] << "): got number "
                          << frame.llNumber << " showing " << frame.nShown
                          << (frame.llHash == linear[at].llHash ? " (same pixels)"
                                                                : " (other pixels)");
            ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0);

    // A drag: positions in a burst, none waited for. Whatever is delivered is the frame
    // its number says, and the last position is delivered.
    const size_t before = recorder.Count();
    int64_t last = 0;
    for (int i = 0; i < 25; ++i) {
        last = static_cast<int64_t>(random() % static_cast<uint32_t>(count));
        source.Seek(last);
    }
    SSeen frame{-1, 0, -1};
    for (size_t seen = before; frame.llNumber != last; ++seen) {
        ASSERT_TRUE(recorder.WaitFor(seen, &frame)) << "the drag never reached " << last;
    }
    for (const SSeen& seen : recorder.Frames()) {
        const auto at = static_cast<size_t>(seen.llNumber);
        ASSERT_LT(at, shown.size());
        EXPECT_EQ(seen.nShown, shown[at]) << "frame " << seen.llNumber;
        EXPECT_EQ(seen.llHash, linear[at].llHash) << "frame " << seen.llNumber;
    }

    // A position past the end completes at once, paused or running, and delivers nothing.
    const size_t seen = recorder.Count();
    for (bool running : {false, true}) {
        EXPECT_EQ(source.Seek(count), ESourceResult::PastTheEnd);
        if (running) {
            source.pSource->Run();
        }
        std::shared_future<ESourceEnd> end = WatchEnd(source.pSource);
        ASSERT_EQ(end.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_EQ(end.get(), ESourceEnd::Completed);
    }
    EXPECT_EQ(recorder.Count(), seen);
    source.Release();
    EXPECT_LE(SFrameCache::PeakBytes(), budget);
    if (GetParam().llCacheMb > 0) {
        EXPECT_GT(SFrameCache::PeakBytes(), budget / 2) << "the cache was not used";
    }
}

// A file whose pictures after the first never decode (their bytes zeroed): a paused
// seek to one of them ends the stream, delivering nothing, and a wait that does not block
// says so once it has.
TEST(SourceEnds, APictureThatNeverDecodesEndsTheStreamAtOnce) {
    // A copy: its pictures are blanked below, not the kept file's.
    const std::string path = CopyClip(
        Make({"blank_mjpeg", {With({"-t", "0.4", "-c:v", "mjpeg", "OUT.avi"})}}), "blank-mjpeg");
    std::string packets;
    RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                "packet=pos,size", "-of", "compact=p=0", path},
               &packets);
    FILE* file = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    int n = 0;
    for (const char* line = packets.c_str(); std::strstr(line, "pos=") != nullptr; ++n) {
        const long long pos = std::atoll(std::strstr(line, "pos=") + 4);
        const long long size = std::atoll(std::strstr(line, "size=") + 5);
        if (n > 0) {
            // AVI packets start with an 8-byte chunk header, left whole.
            std::vector<char> zeros(static_cast<size_t>(size), 0);
            std::fseek(file, static_cast<long>(pos + 8), SEEK_SET);
            std::fwrite(zeros.data(), 1, zeros.size(), file);
        }
        line = std::strchr(line, '\n');
        if (line == nullptr) {
            break;
        }
        ++line;
    }
    std::fclose(file);
    ASSERT_EQ(n, 10);

    STestSource source;
    ASSERT_EQ(source.Build(path, nullptr), ESourceResult::Ok);
    SHashRecorder recorder(source.format);
    source.pSource->SetFrameCallback(recorder.Callback());
    source.bFramePositions = true;
    source.pSource->Pause();
    SSeen first{};
    ASSERT_TRUE(recorder.WaitFor(0, &first));
    EXPECT_EQ(first.llNumber, 0);

    // A generous limit: the end must come, however loaded the machine.
    const auto start = std::chrono::steady_clock::now();
    source.Seek(5);
    ESourceEnd end = ESourceEnd::Held;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
        // A watch of a paused source ends at once: Held until the stream has ended.
        end = WatchEnd(source.pSource).get();
        if (end != ESourceEnd::Held) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_NE(end, ESourceEnd::Held);
    EXPECT_EQ(recorder.Count(), 1u);
    source.Release();
}

INSTANTIATE_TEST_SUITE_P(Files, SourcePositions, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<SFileCase>& info) {
                             return info.param.strName;
                         });

}  // namespace

namespace {

// A header claiming 16000 x 16000 pixels (768 MB a frame as BGR24) is refused with its
// size named, before anything is allocated for it.
TEST(SourceLimits, AHugeFrameIsRefusedWithItsSize) {
    const std::string path = MakeTempDir("huge") + "/huge.y4m";
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("YUV4MPEG2 W16000 H16000 F25:1 Ip A1:1 C420jpeg\nFRAME\n", file);
    std::vector<char> some(4096, 16);
    std::fwrite(some.data(), 1, some.size(), file);
    std::fclose(file);
    STestSource source;
    EXPECT_EQ(source.Build(path, nullptr), ESourceResult::TooLarge);
    EXPECT_NE(source.strError.find("16000x16000"), std::string::npos) << source.strError;
    EXPECT_NE(source.strError.find(path), std::string::npos) << source.strError;
}

}  // namespace
