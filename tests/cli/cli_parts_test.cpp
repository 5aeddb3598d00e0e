// One video converted in parts (plan, --part, merge) gives what one run gives: the average
// byte for byte, the AVI file frame for frame for intra-only codecs and the same frames,
// with a key frame at each part's start, for the others. merge refuses parts that do not
// belong together and any part file it cannot trust, and writes nothing then.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/run/SPartFile.h"
#include "tests/cli/CliTestUtil.h"
#include "tests/common/TestClips.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes, since binary mode keeps line endings as they are. A file that
// cannot be opened gives an empty string and no failure, so a caller comparing two files must also
// check that they hold something.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Makes folder/name from ffmpeg's input arguments and encoder arguments.
std::string MakeVideo(const std::string& folder, const std::string& name,
                      const std::vector<std::string>& args) {
    // -y lets ffmpeg overwrite an existing file without asking, and the output path comes last
    // because ffmpeg applies options to the file that follows them.
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(folder + "/" + name);
    // EXPECT, not ASSERT, because ASSERT cannot be used in a function that returns a value. The
    // path is returned even when ffmpeg failed, and the test then goes on with the failure
    // recorded.
    EXPECT_EQ(RunProgram(argv), 0) << name;
    return folder + "/" + name;
}

// A numbered clip in H.264 with B-frames, a key frame every 30 frames, 322 pixels wide.
std::vector<std::string> H264Args(double seconds, std::vector<std::string> more = {}) {
    // With scene cuts off, the key frames stay on the grid: 4.8 seconds at 25 frames a second are
    // 120 frames, with key frames at 0, 30, 60 and 90, which is enough for three parts.
    std::vector<std::string> args = {"-f",
                                     "lavfi",
                                     "-i",
                                     NumberedSource(322, 240, "25", seconds),
                                     "-c:v",
                                     "libx264",
                                     "-g",
                                     "30",
                                     "-keyint_min",
                                     "30",
                                     "-sc_threshold",
                                     "0",
                                     "-bf",
                                     "3",
                                     "-pix_fmt",
                                     "yuv420p"};
    // The extra arguments go last so that they win: ffmpeg takes the last value of a repeated
    // option, so a later -pix_fmt yuv422p10le replaces the yuv420p above.
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Gives full paths in the order NamesIn lists the names; nothing here sorts them by frame.
std::vector<std::string> PartFiles(const std::string& folder) {
    std::vector<std::string> parts;
    for (const std::string& name : NamesIn(folder)) {
        if (name.ends_with(".part")) {
            parts.push_back(folder + "/" + name);
        }
    }
    return parts;
}

// Runs command over the video in the parts plan gives, into folder, then merges them. The
// first frame of each part goes to starts.
void RunInParts(const std::string& command, const std::string& video, int parts,
                const std::vector<std::string>& options, const std::string& folder,
                std::vector<int64_t>* starts = nullptr) {
    // plan gets only the options that select frames, because its ranges depend on them; others,
    // such as --codec, matter only to the conversion. The loop looks at each neighbouring pair,
    // and writing the bound as i + 1 keeps it from running at all when options is empty, where
    // size() - 1 would wrap around.
    std::vector<std::string> plan = {"plan", video, "--parts", std::to_string(parts)};
    for (size_t i = 0; i + 1 < options.size(); ++i) {
        if (options[i] == "--from" || options[i] == "--to" || options[i] == "--every") {
            plan.insert(plan.end(), {options[i], options[i + 1]});
        }
    }
    const SCliRun planned = RunCli(plan);
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller's own
    // comparisons still run afterwards.
    ASSERT_EQ(planned.m_nStatus, 0) << planned.m_strErr;
    std::istringstream lines(planned.m_strOut);
    int64_t first = 0, last = 0;
    int count = 0;
    // Each line of the plan is a first and a last frame, both inclusive: "30 59" becomes --part
    // 30-59. Reading stops at the end of the output or at the first thing that is not a number.
    while (lines >> first >> last) {
        std::vector<std::string> args = {
            command, video, "--part", std::to_string(first) + "-" + std::to_string(last),
            "--out", folder};
        // Every part run gets the full options, the frame selection included, just as the single
        // run does.
        args.insert(args.end(), options.begin(), options.end());
        const SCliRun run = RunCli(args);
        ASSERT_EQ(run.m_nStatus, 0) << run.m_strErr;
        ++count;
        if (starts) {
            starts->push_back(first);
        }
    }
    // plan may give fewer ranges than asked when the video has too few places to start, so a clip
    // used here needs at least as many as parts. Without this check a test could pass with hardly
    // any joining done.
    ASSERT_EQ(count, parts);
    std::vector<std::string> merge = {"merge"};
    const std::vector<std::string> files = PartFiles(folder);
    // Each run must leave exactly one part file, so the folder must hold no part files beforehand.
    ASSERT_EQ(files.size(), static_cast<size_t>(parts));
    // merge gets no --out here; the callers look for the result in the folder of the parts.
    merge.insert(merge.end(), files.begin(), files.end());
    const SCliRun merged = RunCli(merge);
    ASSERT_EQ(merged.m_nStatus, 0) << merged.m_strErr;
    // A successful merge removes the parts it joined.
    EXPECT_TRUE(PartFiles(folder).empty());
}

// One video and the way to average it. The name serves both as a folder name and as the test's
// name, so it must be unique and made of letters, digits and underscores; the ending of the file
// name tells ffmpeg which container to write.
struct SAverageCase {
    const char* m_pszName;
    const char* m_pszFile;
    std::vector<std::string> m_make;     // ffmpeg arguments
    std::vector<std::string> m_options;  // the average's
    const char* m_pszCut = nullptr;      // a copy of the video from this second on, when given
};

class CliParts : public testing::TestWithParam<SAverageCase> {};

// Averages the same video once in one run and once in three parts, each into its own folder
// because the results are named after the video and would overwrite each other, then compares the
// two files of each result.
TEST_P(CliParts, AverageIsByteForByteTheOneRunsAverage) {
    const SAverageCase& c = GetParam();
    const std::string folder = MakeTempDir(std::string("parts-") + c.m_pszName);
    std::string video = MakeVideo(folder, c.m_pszFile, c.m_make);
    if (c.m_pszCut) {
        // An edit list (MP4), or a stream that starts in the middle of a GOP (MPEG-TS).
        const std::string whole = folder + "/whole-" + c.m_pszFile;
        // The cut copy takes over the original name, so the whole video has to move away first:
        // ffmpeg cannot read a file while writing over it.
        fs::rename(video, whole);
        // Stream copy keeps the coded packets as they are, so the cut need not fall on a key
        // frame: 1.3 seconds at 25 frames a second lies between frames 32 and 33, while the key
        // frame interval there is 25.
        video = MakeVideo(folder, c.m_pszFile, {"-ss", c.m_pszCut, "-i", whole, "-c", "copy"});
    }
    fs::create_directory(folder + "/one");
    fs::create_directory(folder + "/parts");
    std::vector<std::string> one = {"average", video, "--out", folder + "/one"};
    one.insert(one.end(), c.m_options.begin(), c.m_options.end());
    const SCliRun run = RunCli(one);
    ASSERT_EQ(run.m_nStatus, 0) << run.m_strErr;
    RunInParts("average", video, 3, c.m_options, folder + "/parts");
    for (const char* ext : {".dim", ".ima"}) {
        const std::string a = ReadFile(folder + "/one/" + c.m_pszFile + ext);
        const std::string b = ReadFile(folder + "/parts/" + c.m_pszFile + ext);
        // Two missing files would both read as empty and compare equal.
        EXPECT_FALSE(a.empty());
        // Compared inside EXPECT_TRUE so that a difference does not print two binary files.
        EXPECT_TRUE(a == b) << ext;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clips, CliParts,
    testing::Values(
        SAverageCase{"h264", "clip.mp4", H264Args(4.8), {}},
        SAverageCase{"h264_every", "clip.mp4", H264Args(4.8), {"--from", "7", "--every", "4"}},
        // 10-bit 4:2:2 in open GOPs: leading pictures decoded by the part before.
        SAverageCase{"open_gop_10bit_422",
                     "clip.mkv",
                     H264Args(4.8, {"-pix_fmt", "yuv422p10le", "-x264-params", "open-gop=1"}),
                     {}},
        // Variable frame rate: frames dropped here and there, the rest keep their times.
        SAverageCase{"vfr",
                     "clip.mkv",
                     H264Args(4.8, {"-vf", "select='lt(mod(n\\,10)\\,7)'", "-fps_mode", "vfr"}),
                     {}},
        // A phone clip shown turned, lossless RGB at an odd size, each with key frames
        // every 10 frames.
        SAverageCase{"turned",
                     "clip.mov",
                     {"-f", "lavfi", "-i", "mandelbrot=s=321x240:r=25", "-frames:v", "40", "-c:v",
                      "ffv1", "-g", "10", "-pix_fmt", "bgr0", "-metadata:s:v:0", "rotate=90"},
                     {}},
        // Archived AVI: MPEG-4 part 2 with B-frames, its frames retimed by the index.
        SAverageCase{"xvid_avi",
                     "clip.avi",
                     {"-f", "lavfi", "-i", NumberedSource(322, 240, "25", 6), "-c:v", "mpeg4",
                      "-vtag", "XVID", "-q:v", "4", "-bf", "2", "-g", "25"},
                     {}},
        SAverageCase{"edit_list",
                     "clip.mp4",
                     {"-f", "lavfi", "-i", NumberedSource(322, 240, "25", 6), "-c:v", "libx264",
                      "-g", "25", "-bf", "3"},
                     {},
                     "1.3"},
        SAverageCase{"cut_ts",
                     "clip.ts",
                     {"-f", "lavfi", "-i", NumberedSource(322, 240, "25", 6), "-c:v", "mpeg2video",
                      "-g", "12", "-bf", "2", "-f", "mpegts"},
                     {},
                     "1.5"},
        SAverageCase{
            "odd_rgb",
            "clip.avi",
            {"-f", "lavfi", "-i", "mandelbrot=s=322x242:r=25", "-frames:v", "40", "-vf",
             "format=rgb24,crop=321:241:0:0", "-c:v", "ffv1", "-g", "10", "-pix_fmt", "bgr0"},
            {}}),
    [](const auto& info) { return std::string(info.param.m_pszName); });

// Lists a checksum for each decoded frame along with its timing, so two files compare equal when
// their pictures and times agree, even if their container bytes differ.
std::string FrameMd5(const std::string& video) {
    std::string out;
    EXPECT_EQ(RunProgram({"ffmpeg", "-v", "error", "-i", video, "-f", "framemd5", "-"}, &out), 0);
    return out;
}

// Whether each packet of the video is a key frame.
std::vector<bool> KeyFlags(const std::string& video) {
    std::string out;
    // csv=p=0 leaves out the section name, so each line begins with the flags themselves and a key
    // packet's line starts with K.
    EXPECT_EQ(RunProgram({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                          "packet=flags", "-of", "csv=p=0", video},
                         &out),
              0);
    std::vector<bool> keys;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        keys.push_back(!line.empty() && line[0] == 'K');
    }
    return keys;
}

// Each part is coded by an encoder that starts afresh. That changes nothing for codecs that code
// every frame by itself, so their checksums must match one run's. The predicting codecs, mpeg4 and
// libx264, may code frames differently after a join, so only the order of the frames and the key
// frames are checked.
TEST(CliParts, AviPartsJoinToTheOneRunsFrames) {
    const std::string folder = MakeTempDir("parts-avi");
    const std::string video = MakeVideo(folder, "clip.mp4", H264Args(4.8));
    for (const char* codec : {"ffv1", "uncompressed", "huffyuv", "mjpeg", "mpeg4", "libx264"}) {
        SCOPED_TRACE(codec);
        const std::string one = folder + "/one-" + codec;
        const std::string parts = folder + "/parts-" + codec;
        fs::create_directory(one);
        fs::create_directory(parts);
        ASSERT_EQ(RunCli({"avi", video, "--codec", codec, "--out", one}).m_nStatus, 0);
        std::vector<int64_t> starts;
        RunInParts("avi", video, 3, {"--codec", codec}, parts, &starts);
        const std::string a = one + "/clip.mp4.avi";
        const std::string b = parts + "/clip.mp4.avi";
        if (std::string(codec) != "mpeg4" && std::string(codec) != "libx264") {
            // Intra-only: every frame as one run codes it.
            EXPECT_EQ(FrameMd5(a), FrameMd5(b));
            continue;
        }
        // The same frames, and a key frame at the start of every part.
        std::vector<int> expected(120);
        // The clip's 120 frames in order; a frame lost, repeated or swapped at a join would break
        // the sequence.
        for (int i = 0; i < 120; ++i) {
            expected[static_cast<size_t>(i)] = i;
        }
        EXPECT_EQ(DecodeVideoIndexes(b, 322, 240), expected);
        const std::vector<bool> keys = KeyFlags(b);
        // Must stop the test on a mismatch, because the loop below indexes keys by frame number,
        // taking packet n for frame n.
        ASSERT_EQ(keys.size(), 120u);
        for (const int64_t start : starts) {
            EXPECT_TRUE(keys[static_cast<size_t>(start)]) << "frame " << start;
        }
    }
}

// --- merge refuses what it cannot join ---------------------------------------------------

// Writes an average part with the header given and every sum sum.
void CraftPart(const std::string& path, const SPartHeader& header, uint64_t sum) {
    std::string why;
    // The callback fills width times 3 values with the same sum, whatever index it is called with.
    // Since WriteAveragePart itself writes the file, its checksums fit its content, and merge has
    // to notice the bad value itself.
    ASSERT_TRUE(WriteAveragePart(
        path, header,
        [&](int32_t, uint64_t* out) { std::fill(out, out + header.m_nWidth * 3, sum); }, why))
        << why;
}

// The cases share parts made once from a 30-frame clip. Parts that contradict each other give
// status 2; parts that fit but leave frames uncovered give status 1, with the missing range named.
TEST(CliMerge, RefusesPartsThatDoNotBelongTogether) {
    const std::string folder = MakeTempDir("merge-refusals");
    const std::string clip = MakeClip(AviMjpegClip(30));
    const std::string other = MakeClip(AviMjpegClip(31));
    auto part = [&](const std::string& video, const std::string& range,
                    std::vector<std::string> more = {}, const std::string& command = "average") {
        // Each part needs a folder of its own, so that front() below is the part just made and not
        // an earlier one.
        const std::string out = MakeTempDir("merge-part");
        std::vector<std::string> args = {command, video, "--part", range, "--out", out};
        args.insert(args.end(), more.begin(), more.end());
        const SCliRun run = RunCli(args);
        EXPECT_EQ(run.m_nStatus, 0) << run.m_strErr;
        const std::vector<std::string> files = PartFiles(out);
        // An empty path stands for a part that was not made, as front() on an empty list is
        // undefined.
        return files.empty() ? std::string() : files.front();
    };
    const std::string head = part(clip, "0-9");
    const std::string middle = part(clip, "10-19");
    const std::string tail = part(clip, "20-29");
    // Shares frames 15 to 19 with the middle part.
    const std::string overlapping = part(clip, "15-29");
    // Covers the same range as the tail, so the options are the only difference.
    const std::string every2 = part(clip, "20-29", {"--every", "2"});
    // The other clip has 31 frames, so this range follows the middle part and ends at that clip's
    // last frame: nothing but the video is wrong.
    const std::string otherVideo = part(other, "20-30");
    const std::string aviPart = part(clip, "20-29", {"--codec", "mjpeg"}, "avi");

    const struct {
        const char* m_pszName;
        std::vector<std::string> m_parts;
        int m_nStatus;
        const char* m_pszHint;
    } kCases[] = {
        {"other video", {head, middle, otherVideo}, 2, "different videos"},
        {"other options", {head, middle, every2}, 2, "different options"},
        {"overlap", {head, middle, overlapping}, 2, "overlap"},
        {"the same part twice", {head, middle, middle, tail}, 2, "overlap"},
        {"average and AVI", {head, middle, aviPart}, 2, "different conversions"},
        {"gap", {head, tail}, 1, "holds frames 10 to 19"},
        {"gap at the end", {head, middle}, 1, "holds frames 20 to 29"},
    };
    // Later cases use the same part files again, so a refusal that removed its inputs would also
    // break the cases after it.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.m_pszName);
        const std::string out = MakeTempDir("merge-out");
        std::vector<std::string> args = {"merge", "--out", out};
        args.insert(args.end(), c.m_parts.begin(), c.m_parts.end());
        const SCliRun run = RunCli(args);
        EXPECT_EQ(run.m_nStatus, c.m_nStatus);
        EXPECT_NE(run.m_strErr.find(c.m_pszHint), std::string::npos) << run.m_strErr;
        EXPECT_TRUE(NamesIn(out).empty());  // nothing written
        for (const std::string& path : c.m_parts) {
            EXPECT_TRUE(fs::exists(path)) << path;  // nothing removed
        }
    }
}

// Makes one good part, derives a differently damaged file from it for each case, and expects merge
// to name both the file and the reason.
TEST(CliMerge, RefusesPartFilesItCannotTrust) {
    const std::string folder = MakeTempDir("merge-damaged");
    const std::string clip = MakeClip(AviMjpegClip(20));
    // One part of every frame: each damage below is the only thing wrong.
    ASSERT_EQ(RunCli({"average", clip, "--part", "0-19", "--out", folder}).m_nStatus, 0);
    const std::vector<std::string> made = PartFiles(folder);
    ASSERT_EQ(made.size(), 1u);
    const std::string good = ReadFile(made.front());
    SPartHeader header;
    std::string why;
    ASSERT_TRUE(ReadPartHeader(made.front(), header, why)) << why;
    fs::remove(made.front());

    // Returns the path so that the table below can make its files in place. The temporary stream
    // closes at the end of its statement, so the bytes are on disk before merge reads them.
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
        return folder + "/" + name;
    };
    // Flips a single bit and keeps the length, so only a check of the content can notice it.
    auto flipped = [&](size_t at) {
        std::string bytes = good;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x40);
        return bytes;
    };
    SPartHeader escaping = header;
    // Used as an output name, this title would lead out of the folder into its parent.
    escaping.m_strTitle = "../clip.avi";
    CraftPart(folder + "/escaping.part", escaping, 0);
    // 20 frames of at most 255 each sum to 5100 at most, so 5101 is the smallest sum that cannot
    // be real.
    CraftPart(folder + "/large.part", header, 255 * 20 + 1);
    std::string version = good;
    // Changes the version without renewing the header's checksum. The expected message is about
    // the version, so merge has to look at it before it reports a damaged header.
    version[8] = 2;
    const struct {
        std::string m_strPath;
        const char* m_pszHint;
    } kCases[] = {
        {write("text.part", "not a part at all\n"), "not a Molvane part file"},
        {write("short.part", good.substr(0, good.size() - 100)), "bytes long"},
        {write("header.part", flipped(130)), "header is damaged"},
        {write("sums.part", flipped(good.size() - 50)), "sums are damaged"},
        {write("version.part", version), "version 2"},
        {folder + "/escaping.part", "not a file name"},
        {folder + "/large.part", "larger than its frames"},
        {folder + "/missing.part", "No such file"},
    };
    for (const auto& c : kCases) {
        const SCliRun run = RunCli({"merge", c.m_strPath});
        EXPECT_EQ(run.m_nStatus, 1) << c.m_strPath;
        EXPECT_NE(run.m_strErr.find(c.m_strPath), std::string::npos) << run.m_strErr;
        EXPECT_NE(run.m_strErr.find(c.m_pszHint), std::string::npos) << run.m_strErr;
    }
    // merge runs without --out, so a result would appear in this folder under a name that does not
    // end in .part.
    for (const std::string& name : NamesIn(folder)) {
        EXPECT_TRUE(name.ends_with(".part")) << name;  // nothing merged
    }
    EXPECT_FALSE(fs::exists(fs::path(folder).parent_path() / "clip.avi"));

    // An AVI part whose frames were cut out of its middle, its header intact.
    ASSERT_EQ(
        RunCli({"avi", clip, "--codec", "mjpeg", "--part", "0-19", "--out", folder}).m_nStatus, 0);
    // The part's name is built from the video's file name, its range and its kind.
    const std::string avi = folder + "/" + fs::path(clip).filename().string() + ".0-19.avi.part";
    const std::string bytes = ReadFile(avi);
    // Keeps the cut below meaningful: the first 10000 and the last 4000 bytes stay, so more than
    // 6000 bytes are missing between them.
    ASSERT_GT(bytes.size(), 20000u);
    std::ofstream(avi, std::ios::binary)
        << bytes.substr(0, 10000) + bytes.substr(bytes.size() - 4000);
    const SCliRun run = RunCli({"merge", avi});
    EXPECT_EQ(run.m_nStatus, 1);
    EXPECT_NE(run.m_strErr.find(avi), std::string::npos) << run.m_strErr;
    // A refused part stays where it is; only a successful merge removes its inputs.
    EXPECT_TRUE(fs::exists(avi));
}

}  // namespace
