// The rows of a pass over a whole video are kept beside its kept index and read at the next
// pass, without decoding, as long as the video is unchanged; a kept file that is damaged,
// forged or not a regular file is ignored and replaced; a pass cut short keeps nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/crc.h>
}

#include "engine/index/SKeptIndex.h"
#include "engine/source/SFrameDecoder.h"
#include "engine/stats/KeptStats.h"
#include "engine/stats/SStatsPass.h"
#include "tests/common/TestClips.h"

namespace {

namespace fs = std::filesystem;

struct SPass {
    SStatsOutcome outcome;
    std::vector<SFrameStats> rows;
    int64_t decoded = 0;  // pictures decoded meanwhile
};

SPass Measure(const std::string& video, const SStatsRequest& request = {}) {
    SPass pass;
    const int64_t before = SFrameDecoder::PicturesDecoded();
    pass.outcome = RunStatsPass(video, request, [&](const SStatsStream&, const SFrameStats& row) {
        pass.rows.push_back(row);
        return true;
    });
    pass.decoded = SFrameDecoder::PicturesDecoded() - before;
    return pass;
}

class KeptStats : public testing::Test {
protected:
    void SetUp() override {
        m_strVideo = CopyClip(MakeClip(Mp4H264Clip()), "kept-stats");
        m_strKept = SKeptIndex("file:" + m_strVideo, 0, true).Beside(".stats");
        ASSERT_FALSE(m_strKept.empty());
        m_first = Measure(m_strVideo);
        ASSERT_EQ(m_first.outcome.m_eEnd, EStatsEnd::Done) << m_first.outcome.m_strMessage;
        ASSERT_EQ(m_first.rows.size(), 75u);
        ASSERT_TRUE(fs::is_regular_file(m_strKept));
    }
    // The next pass decodes (true) or reads what is kept, and gives the first pass's rows.
    // keep: the pass reads and keeps rows (SStatsRequest::m_bKeep).
    bool Decodes(bool keep = true) {
        SStatsRequest request;
        request.m_bKeep = keep;
        const SPass pass = Measure(m_strVideo, request);
        EXPECT_EQ(pass.outcome.m_eEnd, EStatsEnd::Done) << pass.outcome.m_strMessage;
        EXPECT_TRUE(pass.rows == m_first.rows);
        return pass.decoded > 0;
    }

    std::string m_strVideo;
    std::string m_strKept;
    SPass m_first;
};

// The kept file's bytes with a whole row's values changed and its checksum made good.
std::string ForgedRow(const std::string& bytes, size_t row,
                      const std::function<void(SFrameStats&)>& change) {
    SKeptHeader header;
    SStatsStream stream;
    std::vector<SFrameStats> rows;
    if (!DecodeKeptStats(bytes, 0, &header, &stream, &rows)) {
        return {};
    }
    change(rows[row]);
    std::string out = EncodeKeptStatsHeader(header, stream);
    for (const SFrameStats& r : rows) {
        EncodeKeptStatsRecord(r, &out);
    }
    const uint64_t count = rows.size();
    out.append(reinterpret_cast<const char*>(&count), 8);
    const uint32_t crc = av_crc(av_crc_get_table(AV_CRC_32_IEEE_LE), 0,
                                reinterpret_cast<const uint8_t*>(out.data()), out.size());
    out.append(reinterpret_cast<const char*>(&crc), 4);
    return out;
}

}  // namespace

TEST_F(KeptStats, TheNextPassReadsTheKeptRowsWithoutDecoding) {
    EXPECT_GT(m_first.decoded, 0);
    EXPECT_FALSE(Decodes());
    // A selection is served from them too, its rows those of the whole.
    SStatsRequest some;
    some.m_llFrom = 10;
    some.m_llTo = 30;
    some.m_llEvery = 10;
    const SPass part = Measure(m_strVideo, some);
    EXPECT_EQ(part.decoded, 0);
    ASSERT_EQ(part.rows.size(), 3u);
    EXPECT_TRUE(part.rows[1] == m_first.rows[20]);
    // Only the owner may read it.
    struct stat info {};
    ASSERT_EQ(stat(m_strKept.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(KeptStats, AChangedVideoIsMeasuredAgain) {
    // Written to, even with the same bytes: its change time tells.
    WriteFileBytes(m_strVideo, ReadFileBytes(m_strVideo));
    EXPECT_TRUE(Decodes());
    EXPECT_FALSE(Decodes());
}

TEST_F(KeptStats, WhatCannotBeTrustedIsIgnoredAndReplaced) {
    const std::string good = ReadFileBytes(m_strKept);
    const std::pair<const char*, std::function<void()>> damages[] = {
        {"cut short", [&] { WriteFileBytes(m_strKept, good.substr(0, good.size() - 50)); }},
        {"a byte flipped",
         [&] {
             std::string bad = good;
             bad[bad.size() / 2] ^= 0x20;
             WriteFileBytes(m_strKept, bad);
         }},
        {"a mean above its highest sample",
         [&] {
             WriteFileBytes(m_strKept, ForgedRow(good, 7, [](SFrameStats& r) {
                                r.m_fYMean = static_cast<float>(r.m_nYMax) + 5;
                            }));
         }},
        {"numbers that do not rise",
         [&] {
             WriteFileBytes(m_strKept, ForgedRow(good, 7, [](SFrameStats& r) { r.m_llFrame = 3; }));
         }},
        {"a picture type no decoder names",
         [&] {
             WriteFileBytes(m_strKept, ForgedRow(good, 7, [](SFrameStats& r) { r.m_cType = 'Z'; }));
         }},
        {"a row past the frames the index has",
         [&] {
             WriteFileBytes(m_strKept,
                            ForgedRow(good, 74, [](SFrameStats& r) { r.m_llFrame = 5000; }));
         }},
        {"a folder in its place",
         [&] {
             fs::remove(m_strKept);
             fs::create_directories(m_strKept + "/inside");
         }},
        {"a FIFO in its place",
         [&] {
             fs::remove(m_strKept);
             ASSERT_EQ(mkfifo(m_strKept.c_str(), 0600), 0);
         }},
    };
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        damage();
        EXPECT_TRUE(Decodes());
        EXPECT_FALSE(Decodes());  // replaced by the pass that did not trust it
    }
}

TEST_F(KeptStats, APassCutShortOrOverARangeKeepsNothing) {
    fs::remove(m_strKept);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    SStatsRequest request;
    request.m_pCancel = cancel;
    const SStatsOutcome outcome =
        RunStatsPass(m_strVideo, request, [&](const SStatsStream&, const SFrameStats& row) {
            if (row.m_llFrame == 20) {
                cancel->store(true);
            }
            return true;
        });
    EXPECT_EQ(outcome.m_eEnd, EStatsEnd::Cancelled);
    EXPECT_FALSE(fs::exists(m_strKept));
    SStatsRequest range;
    range.m_llTo = 48;
    EXPECT_EQ(Measure(m_strVideo, range).rows.size(), 49u);
    EXPECT_FALSE(fs::exists(m_strKept));
    // Keeping turned off: neither read nor kept.
    EXPECT_TRUE(Decodes());
    const auto kept = fs::last_write_time(m_strKept);
    EXPECT_TRUE(Decodes(false));
    EXPECT_EQ(fs::last_write_time(m_strKept), kept);
}
