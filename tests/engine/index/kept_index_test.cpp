// Indexes of scanned files are kept on disk and read at the next opening of the same,
// unchanged file; a changed file is scanned again, and a kept index that is damaged, forged,
// or not a regular file is ignored and replaced. Keeping can be turned off.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "engine/index/KeptIndexFile.h"
#include "engine/index/SFrameIndex.h"
#include "engine/index/SKeptIndex.h"
#include "tests/common/ScopedEnv.h"
#include "tests/common/TestClips.h"
#include "tests/engine/support/AviWithoutIndex.h"
#include "tests/engine/support/SameIndex.h"

namespace {

namespace fs = std::filesystem;
using EOrigin = SFrameIndex::EOrigin;

SClipSpec TsH264Clip() {
    SClipSpec spec = MkvH264Clip();
    spec.ext = "ts";
    return spec;
}

class KeptIndex : public testing::Test {
protected:
    void SetUp() override {
        // A video with room at its end (zeros the demuxer reads past) for changes that keep
        // its frames: more zeros, or other bytes among the last 64 KiB.
        const std::string clip = MakeClip(MkvH264Clip());
        UseVideo(clip, std::string(128 << 10, '\0'));
    }
    // The video the tests open: a copy of clip with padding after it.
    void UseVideo(const std::string& clip, const std::string& padding) {
        m_strVideo = CopyClip(clip, "kept-index");
        WriteFileBytes(m_strVideo, ReadFileBytes(m_strVideo) + padding);
        m_pScanned = IndexOfVideo(m_strVideo, true);
        ASSERT_TRUE(m_pScanned);
    }
    // keep: as a source opened to keep indexes (the default) opens it.
    EOrigin Open(bool keep = true) {
        auto index = IndexOfVideo(m_strVideo, false, keep);
        if (!index) {
            ADD_FAILURE() << "no index";
            return EOrigin::Table;
        }
        ExpectSameIndex(*index, *m_pScanned);
        return index->Origin();
    }
    std::vector<fs::path> Kept() const {
        std::vector<fs::path> files;
        if (fs::exists(m_strCache + "/molvane")) {
            for (const auto& entry : fs::directory_iterator(m_strCache + "/molvane")) {
                files.push_back(entry.path());
            }
        }
        return files;
    }
    // The one kept index, after a first opening scanned the video.
    std::string KeptFile() {
        const std::vector<fs::path> kept = Kept();
        EXPECT_EQ(kept.size(), 1u);
        return kept.empty() ? std::string() : kept[0].string();
    }
    // Rewrites the kept index as change makes it, its checksum made good.
    void Forge(const std::function<void(SKeptHeader&, SPacketList&)>& change) {
        const std::string file = KeptFile();
        SKeptHeader header;
        SPacketList list;
        ASSERT_TRUE(DecodeKeptIndex(ReadFileBytes(file), &header, &list));
        change(header, list);
        WriteFileBytes(file, EncodeKeptIndex(header, list));
    }

    // Never the real home: a folder of this test's own.
    std::string m_strCache = MakeTempDir("kept-index-cache");
    SScopedEnv m_cacheHome{"XDG_CACHE_HOME", m_strCache.c_str()};
    SScopedEnv m_noCache{"MOLVANE_NO_INDEX_CACHE", nullptr};
    std::string m_strVideo;
    std::unique_ptr<SFrameIndex> m_pScanned;
};

TEST_F(KeptIndex, SecondOpeningReadsTheKeptIndexOwnerOnly) {
    // A folder others could read is made the owner's.
    fs::create_directories(m_strCache + "/molvane");
    ASSERT_EQ(chmod((m_strCache + "/molvane").c_str(), 0755), 0);
    EXPECT_EQ(Open(), EOrigin::Scan);
    EXPECT_EQ(Open(), EOrigin::Kept);
    EXPECT_EQ(Open(), EOrigin::Kept);
    const std::vector<fs::path> kept = Kept();
    ASSERT_EQ(kept.size(), 1u);
    struct stat info {};
    ASSERT_EQ(stat((m_strCache + "/molvane").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(kept[0].c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// One thing about the video changes for real, and the kept index is forged to match the
// video as it is now in everything else: that one difference alone sends it to a scan.
struct SKeyChange {
    const char* m_pszName;
    std::function<void(const std::string& video)> m_change;
    std::function<void(SKeptFileKey& now, const SKeptFileKey& kept)> m_keepOld;
};

void PutBackModificationTime(const std::string& video, const struct stat& before) {
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, video.c_str(), times, 0), 0);
}

TEST_F(KeptIndex, EachPartOfTheKeyAloneSendsItToAScan) {
    const SKeyChange changes[] = {
        {"size",
         [](const std::string& video) {
             WriteFileBytes(video, ReadFileBytes(video) + std::string(4096, '\0'));
         },
         [](SKeptFileKey& now, const SKeptFileKey& kept) { now.llSize = kept.llSize; }},
        {"modification time",
         [](const std::string& video) {
             fs::last_write_time(video, fs::last_write_time(video) + std::chrono::seconds(5));
         },
         [](SKeptFileKey& now, const SKeptFileKey& kept) { now.llModifiedNs = kept.llModifiedNs; }},
        {"change time (the mode set again)",
         [](const std::string& video) {
             // Set again until the clock the file system stamps with has moved on.
             struct stat before {};
             struct stat after {};
             ASSERT_EQ(stat(video.c_str(), &before), 0);
             for (int i = 0; i < 1000; ++i) {
                 ASSERT_EQ(chmod(video.c_str(), before.st_mode & 07777), 0);
                 ASSERT_EQ(stat(video.c_str(), &after), 0);
                 if (after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
                     after.st_ctim.tv_nsec != before.st_ctim.tv_nsec) {
                     break;
                 }
                 std::this_thread::sleep_for(std::chrono::milliseconds(1));
             }
         },
         [](SKeptFileKey& now, const SKeptFileKey& kept) { now.llChangedNs = kept.llChangedNs; }},
        {"inode (a copy renamed over it)",
         [](const std::string& video) {
             fs::copy_file(video, video + ".new");
             fs::rename(video + ".new", video);
         },
         [](SKeptFileKey& now, const SKeptFileKey& kept) { now.llInode = kept.llInode; }},
        {"device", [](const std::string&) {},
         [](SKeptFileKey& now, const SKeptFileKey&) { ++now.llDevice; }},
        {"last 64 KiB rewritten in place, modification time put back",
         [](const std::string& video) {
             struct stat before {};
             ASSERT_EQ(stat(video.c_str(), &before), 0);
             std::string bytes = ReadFileBytes(video);
             bytes.replace(bytes.size() - 16, 16, std::string(16, 'x'));
             WriteFileBytes(video, bytes);
             PutBackModificationTime(video, before);
         },
         [](SKeptFileKey& now, const SKeptFileKey& kept) { now.hash = kept.hash; }},
    };
    for (const SKeyChange& change : changes) {
        SCOPED_TRACE(change.m_pszName);
        EXPECT_EQ(Open(), EOrigin::Scan);
        EXPECT_EQ(Open(), EOrigin::Kept);
        change.m_change(m_strVideo);
        SKeptFileKey now;
        ASSERT_TRUE(SKeptIndex::KeyOfVideo(m_strVideo, &now));
        Forge([&](SKeptHeader& header, SPacketList&) {
            const SKeptFileKey kept = header.key;
            header.key = now;
            change.m_keepOld(header.key, kept);
        });
        EXPECT_EQ(Open(), EOrigin::Scan);
        EXPECT_EQ(Open(), EOrigin::Kept);
        fs::remove(KeptFile());
    }
}

// A video written over in place by another of the same size (as cat, cp onto an existing
// file or an in-place sync do), its modification time put back.
TEST_F(KeptIndex, RewriteInPlaceWithTheOldTimeIsScannedAgain) {
    UseVideo(MakeClip(MkvH264Clip(60)), "");
    EXPECT_EQ(Open(), EOrigin::Scan);
    struct stat before {};
    ASSERT_EQ(stat(m_strVideo.c_str(), &before), 0);
    std::string other = ReadFileBytes(MakeClip(MkvH264Clip(50)));
    ASSERT_LT(other.size(), static_cast<size_t>(before.st_size));
    other.resize(static_cast<size_t>(before.st_size), '\0');
    WriteFileBytes(m_strVideo, other);
    PutBackModificationTime(m_strVideo, before);
    struct stat after {};
    ASSERT_EQ(stat(m_strVideo.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);
    auto index = IndexOfVideo(m_strVideo, false);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->Origin(), EOrigin::Scan);
    EXPECT_EQ(index->Count(), 50);
}

TEST_F(KeptIndex, ForgedHeaderOfAnotherVideoIsIgnored) {
    const std::pair<const char*, std::function<void(SKeptHeader&)>> forgeries[] = {
        {"path", [](SKeptHeader& h) { h.strPath += "x"; }},
        {"stream", [](SKeptHeader& h) { ++h.nStream; }},
        {"said not to index", [](SKeptHeader& h) { h.bIndexed = false; }},
    };
    EXPECT_EQ(Open(), EOrigin::Scan);
    for (const auto& forgery : forgeries) {
        SCOPED_TRACE(forgery.first);
        Forge([&](SKeptHeader& header, SPacketList&) { forgery.second(header); });
        EXPECT_EQ(Open(), EOrigin::Scan);
        EXPECT_EQ(Open(), EOrigin::Kept);
    }
}

struct SDamage {
    const char* m_pszName;
    std::function<void(std::string&)> m_damage;
};

TEST_F(KeptIndex, DamagedKeptIndexIsIgnoredAndReplaced) {
    const SDamage damages[] = {
        {"empty", [](std::string& b) { b.clear(); }},
        {"truncated", [](std::string& b) { b.resize(b.size() / 2); }},
        {"last byte gone", [](std::string& b) { b.pop_back(); }},
        {"byte added", [](std::string& b) { b.push_back('\0'); }},
        {"magic", [](std::string& b) { b[0] ^= 0x20; }},
        {"version", [](std::string& b) { b[8] ^= 1; }},
        {"record", [](std::string& b) { b[b.size() - 20] ^= 0x40; }},
        {"garbage", [](std::string& b) { b.assign(b.size(), '\x5a'); }},
    };
    EXPECT_EQ(Open(), EOrigin::Scan);
    for (const SDamage& damage : damages) {
        SCOPED_TRACE(damage.m_pszName);
        const std::string file = KeptFile();
        std::string bytes = ReadFileBytes(file);
        damage.m_damage(bytes);
        WriteFileBytes(file, bytes);
        EXPECT_EQ(Open(), EOrigin::Scan);
        EXPECT_EQ(Open(), EOrigin::Kept);
    }
}

struct SForgedPackets {
    const char* m_pszName;
    std::function<void(std::vector<SPacketRecord>&)> m_forge;
};

// Packets that no scan of the video could give, with a good checksum: every one goes to a
// scan (the first two once crashed every command on the video).
TEST_F(KeptIndex, ForgedPacketsAreIgnoredAndReplaced) {
    const SForgedPackets forgeries[] = {
        {"first packet not a key frame", [](auto& p) { p.front().bKey = false; }},
        {"no key frame",
         [](auto& p) {
             for (auto& r : p)
                 r.bKey = false;
         }},
        {"a million packets", [](auto& p) { p.resize(1000000, p.back()); }},
        {"decoding times going back", [](auto& p) { std::swap(p[2].llDts, p[5].llDts); }},
    };
    EXPECT_EQ(Open(), EOrigin::Scan);
    for (const SForgedPackets& forgery : forgeries) {
        SCOPED_TRACE(forgery.m_pszName);
        Forge([&](SKeptHeader&, SPacketList& list) { forgery.m_forge(list.packets); });
        EXPECT_EQ(Open(), EOrigin::Scan);
        EXPECT_EQ(Open(), EOrigin::Kept);
    }
}

// MPEG-4 part 2 in AVI is given presentation times worked out from its decoding times:
// times too far apart for that arithmetic (once a signed overflow) send it to a scan.
TEST_F(KeptIndex, ForgedTimesTooFarApartToRetimeAreIgnored) {
    UseVideo(MakeClip(AviXvidClip()), "");
    EXPECT_EQ(Open(), EOrigin::Scan);
    // A first step of nearly 2^62 between decoding times that each stay within what a kept
    // index holds: a few frames of it are past what 64 bits hold.
    Forge([](SKeptHeader&, SPacketList& list) {
        int64_t dts = 0;
        for (SPacketRecord& p : list.packets) {
            p.llDts = dts;
            dts = dts == 0 ? (int64_t{1} << 62) - 1024 : dts + 1;
        }
    });
    EXPECT_EQ(Open(), EOrigin::Scan);
    EXPECT_EQ(Open(), EOrigin::Kept);
}

// A stream no index can be made of (an MPEG program stream whose packets carry no
// presentation time of their own) keeps what its scan read: the next opening reads that, not
// the whole file again.
TEST_F(KeptIndex, AStreamThatCannotBeIndexedIsNotScannedAgain) {
    const std::string video = CopyClip(MakeClip(MpegPsClip()), "kept-unindexed");
    int stream = 0;
    auto file = OpenFirstVideo(video, &stream);
    ASSERT_TRUE(file);
    std::string why;
    EXPECT_FALSE(SFrameIndex::Build(file->Context(), stream, &why));
    EXPECT_NE(why, "");
    const std::string kept = KeptFile();
    struct stat first {};
    ASSERT_EQ(stat(kept.c_str(), &first), 0);
    fs::last_write_time(kept, fs::last_write_time(kept) - std::chrono::hours(1));
    file = OpenFirstVideo(video, &stream);
    bool scan = true;
    EXPECT_FALSE(SFrameIndex::WithoutScan(file->Context(), stream, &scan, &why));
    EXPECT_FALSE(scan);
    struct stat second {};
    ASSERT_EQ(stat(kept.c_str(), &second), 0);
    EXPECT_EQ(second.st_ino, first.st_ino);  // not written again
    EXPECT_GT(fs::last_write_time(kept),
              fs::file_time_type::clock::now() - std::chrono::minutes(5));
}

// A stream that shows its pictures in decoding order (MJPEG, an AVI without its index,
// which is scanned): presentation times out of that order are forged.
TEST_F(KeptIndex, PresentationOutOfDecodingOrderIsIgnoredWhereTheStreamHasNone) {
    UseVideo(WithoutIndex(MakeClip(AviMjpegClip(20))), "");
    EXPECT_EQ(Open(), EOrigin::Scan);
    EXPECT_EQ(Open(), EOrigin::Kept);
    Forge([](SKeptHeader&, SPacketList& list) {
        std::swap(list.packets[3].llPts, list.packets[4].llPts);
    });
    EXPECT_EQ(Open(), EOrigin::Scan);
    EXPECT_EQ(Open(), EOrigin::Kept);
}

// Something else under the kept index's name: read without waiting, and replaced.
TEST_F(KeptIndex, WhatIsNotARegularFileIsReplaced) {
    const std::pair<const char*, std::function<void(const std::string&)>> things[] = {
        {"FIFO", [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
        {"folder with a file in it",
         [](const std::string& at) {
             fs::create_directories(at + "/inner");
             WriteFileBytes(at + "/inner/file", "x");
         }},
        {"link to a regular file",
         [this](const std::string& at) {
             const std::string target = m_strCache + "/elsewhere.index";
             WriteFileBytes(target, ReadFileBytes(at + ".saved"));
             fs::create_symlink(target, at);
         }},
    };
    EXPECT_EQ(Open(), EOrigin::Scan);
    const std::string file = KeptFile();
    for (const auto& [name, make] : things) {
        SCOPED_TRACE(name);
        fs::copy_file(file, file + ".saved", fs::copy_options::overwrite_existing);
        fs::remove(file);
        make(file);
        EXPECT_EQ(Open(), EOrigin::Scan);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
        EXPECT_EQ(Open(), EOrigin::Kept);
    }
}

TEST_F(KeptIndex, TheFolderIsHeldTo256MiB) {
    const std::string folder = m_strCache + "/molvane";
    fs::create_directories(folder);
    const auto now = fs::file_time_type::clock::now();
    // Older indexes of other videos (sparse: their size costs nothing), 300 MiB in all.
    for (int i = 0; i < 3; ++i) {
        const std::string name = folder + "/old" + std::to_string(i) + ".index";
        WriteFileBytes(name, "");
        fs::resize_file(name, uintmax_t{100} << 20);
        fs::last_write_time(name, now - std::chrono::hours(3 - i));
    }
    EXPECT_EQ(Open(), EOrigin::Scan);
    uintmax_t total = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        total += entry.file_size();
    }
    EXPECT_LE(total, uintmax_t{SKeptIndex::kDefaultLimit});
    EXPECT_FALSE(fs::exists(folder + "/old0.index"));
    EXPECT_TRUE(fs::exists(folder + "/old2.index"));
    EXPECT_EQ(Open(), EOrigin::Kept);
}

// What each container's scan gives is kept and read back: the checks on loading refuse
// none of them.
TEST_F(KeptIndex, EveryScannedContainerIsKept) {
    const std::pair<const char*, std::string> clips[] = {
        {"MKV, H.264 with B-frames", MakeClip(MkvH264Clip())},
        {"MPEG transport stream, H.264", MakeClip(TsH264Clip())},
        {"AVI, MPEG-4 part 2 with B-frames", MakeClip(AviXvidClip())},
        {"AVI without its index", WithoutIndex(MakeClip(AviMjpegClip(20)))},
    };
    for (const auto& [name, clip] : clips) {
        SCOPED_TRACE(name);
        UseVideo(clip, "");
        EXPECT_EQ(Open(), EOrigin::Scan);
        EXPECT_EQ(Open(), EOrigin::Kept);
    }
}

TEST_F(KeptIndex, TurnedOffByTheSwitchAndTheEnvironment) {
    EXPECT_EQ(Open(false), EOrigin::Scan);
    EXPECT_EQ(Open(false), EOrigin::Scan);
    EXPECT_TRUE(Kept().empty());
    m_noCache.Set("1");
    EXPECT_EQ(Open(), EOrigin::Scan);
    EXPECT_EQ(Open(), EOrigin::Scan);
    EXPECT_TRUE(Kept().empty());
    m_noCache.Set(nullptr);
    EXPECT_EQ(Open(), EOrigin::Scan);
    EXPECT_EQ(Open(), EOrigin::Kept);
}

TEST_F(KeptIndex, TrimDropsTheLeastRecentlyUsedFirst) {
    const std::string folder = MakeTempDir("kept-index-trim");
    const auto now = fs::file_time_type::clock::now();
    // Oldest first; a half-written index left two hours ago goes, one being written stays.
    const char* names[] = {"old.index", "middle.index", ".writing-dead",
                           "new.index", "other.txt",    ".writing-live"};
    const int minutesAgo[] = {180, 120, 90, 30, 30, 10};
    for (int i = 0; i < 6; ++i) {
        std::ofstream(folder + "/" + names[i]) << std::string(1000, 'x');
        fs::last_write_time(folder + "/" + names[i], now - std::chrono::minutes(minutesAgo[i]));
    }
    SKeptIndex::Trim(folder, 2500);
    EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{".writing-live", "middle.index",
                                                         "new.index", "other.txt"}));
    SKeptIndex::Trim(folder, 1000);
    EXPECT_EQ(NamesIn(folder),
              (std::vector<std::string>{".writing-live", "new.index", "other.txt"}));
}

}  // namespace
