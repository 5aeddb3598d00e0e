// Frame indexes of test clips, and whether two frame indexes of one stream agree frame for frame:
// count, numbering mode, every frame's presentation time and the key frame it decodes from.
#pragma once

#include <gtest/gtest.h>

#include "engine/index/SFrameIndex.h"
#include "engine/media/SMediaFile.h"
#include "tests/engine/support/FirstVideo.h"

// The index of the first video stream of the file at path: as a source builds it, or by
// reading every packet (scan). keep: a source that keeps indexes (SKeptIndex) builds it.
inline std::unique_ptr<SFrameIndex> IndexOfVideo(const std::string& path, bool scan,
                                                 bool keep = true) {
    int stream = 0;
    auto file = OpenFirstVideo(path, &stream);
    if (!file) {
        return nullptr;
    }
    std::string error;
    auto index = scan ? SFrameIndex::Scan(file->Context(), stream, &error)
                      : SFrameIndex::Build(file->Context(), stream, &error, keep);
    EXPECT_TRUE(index) << path << ": " << error;
    return index;
}

inline void ExpectSameIndex(const SFrameIndex& a, const SFrameIndex& b) {
    ASSERT_EQ(a.Count(), b.Count());
    ASSERT_EQ(a.ByTime(), b.ByTime());
    ASSERT_EQ(a.Retimed(), b.Retimed());
    ASSERT_EQ(a.Keys().size(), b.Keys().size());
    EXPECT_EQ(a.LongestGop(), b.LongestGop());
    for (size_t k = 0; k < a.Keys().size(); ++k) {
        SCOPED_TRACE("key " + std::to_string(k));
        EXPECT_EQ(a.Keys()[k].llDts, b.Keys()[k].llDts);
        EXPECT_EQ(a.Keys()[k].llPts, b.Keys()[k].llPts);
        EXPECT_EQ(a.Keys()[k].llPos, b.Keys()[k].llPos);
        EXPECT_EQ(a.Keys()[k].llFirstFrame, b.Keys()[k].llFirstFrame);
    }
    for (int64_t n = 0; n < a.Count(); ++n) {
        ASSERT_EQ(a.KeyFor(n), b.KeyFor(n)) << "frame " << n;
        if (a.ByTime()) {
            ASSERT_EQ(a.PtsOf(n), b.PtsOf(n)) << "frame " << n;
        }
    }
}
