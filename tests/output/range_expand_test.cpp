// Widening video levels to JPEG's full range: the tables hold the rounded levels, and every
// vector path gives the table's value for all 256 levels, at any width and row stride.
#include <gtest/gtest.h>

#include <vector>

#include "output/RangeExpand.h"
#include "output/SimdLevel.h"

namespace {

struct SMapCase {
    const char* m_pszName;
    const SLevelMap& (*m_map)();
    std::vector<std::pair<int, int>> m_anchors;  // level, widened level
};

const SMapCase g_maps[] = {
    {"luma", LumaToFullRange, {{0, 0}, {16, 0}, {17, 1}, {126, 128}, {235, 255}, {255, 255}}},
    {"chroma", ChromaToFullRange, {{0, 0}, {15, 0}, {16, 1}, {128, 128}, {240, 255}, {255, 255}}},
};

TEST(RangeExpand, TablesHoldTheRoundedLevels) {
    for (const SMapCase& c : g_maps) {
        for (const auto& [level, full] : c.m_anchors) {
            EXPECT_EQ(c.m_map().m_table[level], full) << c.m_pszName << " level " << level;
        }
    }
}

TEST(RangeExpand, EveryPathGivesTheTable) {
    // Widths below, at and past a vector step, so that row tails are taken too.
    for (ESimdLevel level : {ESimdLevel::Plain, ESimdLevel::Sse2, ESimdLevel::Avx2}) {
        if (!SimdLevelAvailable(level)) {
            continue;
        }
        for (const SMapCase& c : g_maps) {
            const SLevelMap& map = c.m_map();
            for (int width : {1, 15, 16, 33, 67, 256}) {
                const int stride = width + 5;
                const int rows = 256 / width + 2;
                // The rows asked for hold every level at least once.
                std::vector<uint8_t> src(static_cast<size_t>(stride) * rows);
                for (size_t i = 0; i < src.size(); ++i) {
                    src[i] = static_cast<uint8_t>(i / stride * width + i % stride + 3);
                }
                std::vector<uint8_t> dst(src.size(), 0xA5);
                MapPlaneRows(src.data(), stride, dst.data(), stride, width, 1, rows, map, level);
                for (int y = 0; y < rows; ++y) {
                    for (int x = 0; x < stride; ++x) {
                        const size_t i = static_cast<size_t>(y) * stride + x;
                        // Only the rows and columns asked for are written.
                        const uint8_t want = y >= 1 && x < width ? map.m_table[src[i]] : 0xA5;
                        ASSERT_EQ(dst[i], want) << c.m_pszName << " " << SimdLevelName(level)
                                                << " width " << width << " at " << x << "," << y;
                    }
                }
            }
        }
    }
}

}  // namespace
