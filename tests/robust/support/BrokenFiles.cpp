/*
 * Turns a few small, good clips into a set of damaged video files by cutting them short, flipping
 * bits or overwriting header fields. The clips are read whole into memory, and each case is an
 * altered copy kept as a name and its bytes; once the list is complete it is written to disk. Two
 * more files, a picture and a sound file, skip the list because they are made on disk directly.
 * Places to damage come from chunk tags or fractions of the file size, and the flips use fixed
 * seeds, so a case can be repeated from the same clips.
 */
#include "tests/robust/support/BrokenFiles.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "tests/common/TestClips.h"

namespace fs = std::filesystem;

namespace {

SClipSpec Small(SClipSpec spec) {
    spec.width = 64;
    spec.height = 48;
    spec.frames = kCorpusFrames;
    return spec;
}

// Offset of the first occurrence of tag at or after from; npos when absent.
size_t Find(const std::vector<uint8_t>& bytes, const char* tag, size_t from = 0) {
    const size_t length = std::strlen(tag);
    // The bound adds to i rather than subtracting from the size, which is unsigned and would wrap
    // when the buffer is shorter than the tag.
    for (size_t i = from; i + length <= bytes.size(); ++i) {
        if (std::memcmp(bytes.data() + i, tag, length) == 0) {
            return i;
        }
    }
    return std::string::npos;
}

// Lowest byte first, as AVI header fields are stored: 30000 (0x7530) becomes 30 75 00 00. at()
// throws if the field lies beyond the buffer.
void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
    }
}

// The length must not exceed the size of bytes, since the end iterator is formed without a check.
std::vector<uint8_t> Head(const std::vector<uint8_t>& bytes, size_t length) {
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

}  // namespace

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The count is an upper limit on the changed bits: a bit drawn twice is flipped back.
std::vector<uint8_t> FlipBits(std::vector<uint8_t> bytes, unsigned seed, int count, size_t from) {
    std::mt19937 random(seed);
    // Without this, an empty buffer or a start past the end would give the distribution a reversed
    // or wrapped range.
    if (bytes.size() <= from) {
        return bytes;
    }
    std::uniform_int_distribution<size_t> where(from, bytes.size() - 1);
    std::uniform_int_distribution<int> bit(0, 7);
    for (int i = 0; i < count; ++i) {
        bytes[where(random)] ^= static_cast<uint8_t>(1u << bit(random));
    }
    return bytes;
}

// The order matters: MakeBrokenCorpus picks the clips by index, as AVI, MP4, MKV and MPEG-PS.
std::vector<std::string> CorpusSourceClips() {
    return {MakeClip(Small(AviFfv1Clip())), MakeClip(Small(Mp4H264Clip())),
            MakeClip(Small(MkvH264Clip())), MakeClip(Small(MpegPsClip()))};
}

std::vector<SBrokenFile> MakeBrokenCorpus(const std::string& tag) {
    const std::vector<std::string> clips = CorpusSourceClips();
    const std::vector<uint8_t> avi = ReadBytes(clips[0]);
    const std::vector<uint8_t> mp4 = ReadBytes(clips[1]);
    const std::vector<uint8_t> mkv = ReadBytes(clips[2]);
    const std::vector<uint8_t> mpg = ReadBytes(clips[3]);
    const size_t movi = Find(avi, "movi");
    // The 8 bytes skipped are the tag and the chunk's 32-bit size.
    const size_t strh = Find(avi, "strh") + 8;  // the stream header's fields
    const size_t strf = Find(avi, "strf") + 8;  // the BITMAPINFOHEADER

    std::vector<std::pair<std::string, std::vector<uint8_t>>> cases;
    // The bytes are taken by value, so a caller can go on patching its buffer without changing the
    // cases already added.
    auto add = [&](const std::string& name, std::vector<uint8_t> bytes) {
        cases.emplace_back(name, std::move(bytes));
    };
    add("empty.avi", {});
    add("cut-in-header.avi", Head(avi, 100));
    // Keeps the four tag bytes themselves and nothing of the frame data after them.
    add("header-only.avi", Head(avi, movi + 4));
    // Half of what follows the tag survives: with movi at 300 in a file of 10300 bytes, the cut
    // falls at 5300.
    add("cut-mid-stream.avi", Head(avi, movi + (avi.size() - movi) / 2));
    add("one-byte-short.avi", Head(avi, avi.size() - 1));
    add("cut-in-header.mp4", Head(mp4, 64));
    add("cut-mid-stream.mp4", Head(mp4, mp4.size() / 2));
    add("one-byte-short.mp4", Head(mp4, mp4.size() - 1));
    add("cut-mid-stream.mkv", Head(mkv, mkv.size() / 2));
    add("one-byte-short.mkv", Head(mkv, mkv.size() - 1));
    add("cut-mid-stream.mpg", Head(mpg, mpg.size() / 2));
    add("flipped-1.avi", FlipBits(avi, 1, 40, movi));
    add("flipped-2.avi", FlipBits(avi, 2, 8, 0));
    add("flipped.mp4", FlipBits(mp4, 3, 20, 0));
    add("flipped.mkv", FlipBits(mkv, 4, 20, 0));
    add("flipped.mpg", FlipBits(mpg, 5, 40, 0));
    // Flips in the coded pictures only: the header still opens.
    add("flipped-data.mp4", FlipBits(mp4, 6, 12, Find(mp4, "mdat") + 64));
    add("flipped-data.mkv", FlipBits(mkv, 7, 12, mkv.size() / 3));
    add("flipped-data.mpg", FlipBits(mpg, 8, 12, mpg.size() / 4));
    {
        std::vector<uint8_t> bytes = avi;
        Put32(bytes, strf + 4, 30000);  // biWidth
        Put32(bytes, strf + 8, 30000);  // biHeight
        add("absurd-size.avi", bytes);
        // Small enough to allocate, too tall for the coded pictures: none decodes.
        Put32(bytes, strf + 4, 100);
        Put32(bytes, strf + 8, 16000);
        add("too-tall.avi", bytes);
        Put32(bytes, strf + 4, 0);
        Put32(bytes, strf + 8, 0);
        add("zero-size.avi", bytes);
    }
    {
        std::vector<uint8_t> bytes = avi;
        Put32(bytes, strh + 24, 0);  // dwRate
        add("zero-rate.avi", bytes);
        // The rate is still zero from the case before, so both fields are zero here.
        Put32(bytes, strh + 20, 0);  // dwScale
        add("zero-rate-and-scale.avi", bytes);
    }
    {
        const std::string text = "This is a text file, not a video.\n";
        std::vector<uint8_t> bytes;
        for (int i = 0; i < 50; ++i) {
            bytes.insert(bytes.end(), text.begin(), text.end());
        }
        add("text.avi", bytes);
    }

    std::vector<SBrokenFile> files;
    for (auto& [name, bytes] : cases) {
        const fs::path path = fs::path(MakeTempDir(tag)) / name;
        WriteBytes(path.string(), bytes);
        files.push_back(SBrokenFile{name, path.string()});
    }
    // A PNG picture under a video's name.
    {
        const fs::path path = fs::path(MakeTempDir(tag)) / "picture.avi";
        // The image2 format is forced because ffmpeg would otherwise choose an AVI container from
        // the file's extension.
        RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x48",
                    "-frames:v", "1", "-f", "image2", "-c:v", "png", path.string()});
        files.push_back(SBrokenFile{"png-renamed.avi", path.string()});
    }
    {
        const fs::path path = fs::path(MakeTempDir(tag)) / "tone.wav";
        fs::copy_file(MakeAudioOnlyFile(), path);
        files.push_back(SBrokenFile{"audio-only.wav", path.string()});
    }
    return files;
}
