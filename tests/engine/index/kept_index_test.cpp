// Indexes of scanned files are kept on disk and read at the next opening of the same,
// unchanged file; a changed file is scanned again, and a damaged kept index is ignored
// and replaced. Keeping can be turned off.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "engine/index/SFrameIndex.h"
#include "engine/index/SKeptIndex.h"
#include "tests/common/TestClips.h"
#include "tests/engine/support/SameIndex.h"

namespace {

namespace fs = std::filesystem;
using EOrigin = SFrameIndex::EOrigin;

class KeptIndex : public testing::Test {
protected:
    void SetUp() override {
        // Never the real home: a folder of this test's own.
        m_strCache = MakeTempDir("kept-index-cache");
        setenv("XDG_CACHE_HOME", m_strCache.c_str(), 1);
        unsetenv("MOLVANE_NO_INDEX_CACHE");
        SKeptIndex::SetEnabled(true);
        m_strVideo = CopyClip(MakeClip(MkvH264Clip()), "kept-index");
        m_pScanned = IndexOfVideo(m_strVideo, true);
        ASSERT_TRUE(m_pScanned);
    }
    void TearDown() override {
        SKeptIndex::SetEnabled(true);
        unsetenv("MOLVANE_NO_INDEX_CACHE");
    }
    EOrigin Open() {
        auto index = IndexOfVideo(m_strVideo, false);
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

    std::string m_strCache;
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

TEST_F(KeptIndex, ChangedFileIsScannedAgain) {
    EXPECT_EQ(Open(), EOrigin::Scan);
    // Same bytes, new modification time.
    const auto later = fs::last_write_time(m_strVideo) + std::chrono::seconds(5);
    fs::last_write_time(m_strVideo, later);
    EXPECT_EQ(Open(), EOrigin::Scan);
    EXPECT_EQ(Open(), EOrigin::Kept);
    // Replaced by another file under the same name.
    const std::string other = MakeClip(MkvH264Clip(30));
    fs::remove(m_strVideo);
    fs::copy_file(other, m_strVideo);
    fs::last_write_time(m_strVideo, later);
    auto index = IndexOfVideo(m_strVideo, false);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->Origin(), EOrigin::Scan);
    EXPECT_EQ(index->Count(), 30);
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
        const std::vector<fs::path> kept = Kept();
        ASSERT_EQ(kept.size(), 1u);
        std::string bytes;
        {
            std::ifstream in(kept[0], std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        damage.m_damage(bytes);
        {
            std::ofstream out(kept[0], std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        EXPECT_EQ(Open(), EOrigin::Scan);
        EXPECT_EQ(Open(), EOrigin::Kept);
    }
}

TEST_F(KeptIndex, TurnedOffByTheSwitchAndTheEnvironment) {
    SKeptIndex::SetEnabled(false);
    EXPECT_EQ(Open(), EOrigin::Scan);
    EXPECT_EQ(Open(), EOrigin::Scan);
    SKeptIndex::SetEnabled(true);
    setenv("MOLVANE_NO_INDEX_CACHE", "1", 1);
    EXPECT_EQ(Open(), EOrigin::Scan);
    EXPECT_EQ(Open(), EOrigin::Scan);
    EXPECT_TRUE(Kept().empty());
    unsetenv("MOLVANE_NO_INDEX_CACHE");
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
