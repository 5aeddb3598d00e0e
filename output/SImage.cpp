/*
 * Creates, frees and rearranges packed images of three bytes a pixel, and stretches them
 * horizontally. Sizes go through PixelCount and PixelBytes, so an empty image takes zero bytes and
 * one beyond 32 bits throws std::bad_alloc. The widening functions read rows from an SPicture,
 * allocate the destination through CreateImage and interpolate the colour bytes separately; the
 * SImage overloads wrap their source with PictureOf first. The destination owns its pixels, to be
 * released with DestroyImage.
 */
#include "output/SImage.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace {

// The record only supports buffers whose byte count fits in 32 bits; anything larger
// must fail rather than come back short, also on platforms where the allocator could
// satisfy it.
constexpr uint64_t kMaxBytes = 0xFFFFFFFFu;

// Number of pixels of a width x height image; 0 for an empty one.
uint64_t PixelCount(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) {
        return 0;
    }
    return static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
}

// Byte count of pixelCount three-byte pixels; throws std::bad_alloc beyond 32 bits.
size_t PixelBytes(uint64_t pixelCount) {
    // The largest count allowed is 1431655765, three times which is exactly 4294967295. Comparing
    // before multiplying keeps a huge count from wrapping to a small size.
    if (pixelCount > kMaxBytes / 3) {
        throw std::bad_alloc();
    }
    return static_cast<size_t>(pixelCount * 3);
}

// A half goes up: 10 and 13 give 24 / 2 = 12.
inline uint8_t Mean2(unsigned a, unsigned b) {
    return static_cast<uint8_t>((a + b + 1) / 2);
}

// Weighted mean (a * wa + b * wb) / 4 with wa + wb = 4, a half going up.
inline uint8_t Mean4(unsigned a, unsigned wa, unsigned b, unsigned wb) {
    return static_cast<uint8_t>((a * wa + b * wb + 2) / 4);
}

}  // namespace

// The record is overwritten without freeing pixels it may own, so release those first. New pixels
// are zeroed; an empty size allocates nothing but keeps its width and height.
SImage* CreateImage(SImage* image, int32_t width, int32_t height) {
    *image = SImage{};
    image->m_nWidth = width;
    image->m_nHeight = height;
    image->m_bOwnsData = 1;
    size_t bytes = PixelBytes(PixelCount(width, height));
    if (bytes > 0) {
        image->m_pData = new uint8_t[bytes]();
    }
    return image;
}

void DestroyImage(SImage* image) {
    // Borrowed pixels are left alone. m_pData keeps its value afterwards, so destroy a record once
    // per CreateImage.
    if (image->m_bOwnsData && image->m_pData) {
        delete[] image->m_pData;
    }
}

void FlipRows(SImage* image) {
    if (PixelCount(image->m_nWidth, image->m_nHeight) == 0) {
        return;
    }
    size_t rowBytes = PixelBytes(static_cast<uint64_t>(image->m_nWidth));
    int32_t height = image->m_nHeight;
    if (height < 2) {
        return;
    }
    auto scratch = std::make_unique_for_overwrite<uint8_t[]>(rowBytes);
    uint8_t* data = image->m_pData;
    // With height 5, rows 0 and 4 and rows 1 and 3 trade places, and row 2 stays.
    for (int32_t i = 0; i < height / 2; ++i) {
        uint8_t* top = data + static_cast<size_t>(i) * rowBytes;
        uint8_t* bottom = data + static_cast<size_t>(height - 1 - i) * rowBytes;
        std::memcpy(scratch.get(), top, rowBytes);
        std::memcpy(top, bottom, rowBytes);
        std::memcpy(bottom, scratch.get(), rowBytes);
    }
}

void SwapRedBlue(SImage* image) {
    uint64_t count = PixelCount(image->m_nWidth, image->m_nHeight);
    uint8_t* p = image->m_pData;
    for (uint64_t k = 0; k < count; ++k, p += 3) {
        uint8_t first = p[0];
        p[0] = p[2];
        p[2] = first;
    }
}

SImage* WidenTwoToThree(const SImage* source, SImage* destination) {
    return WidenTwoToThree(PictureOf(*source), destination);
}

SImage* WidenTwoToThree(const SPicture& source, SImage* destination) {
    const int32_t width = source.m_format.m_nWidth;
    const int32_t height = source.m_format.m_nHeight;
    // Computed in 64 bits because three times the width can pass INT32_MAX before the halving. An
    // odd width rounds down: 5 pixels become 7.
    const int64_t wideWidth = 3 * static_cast<int64_t>(width) / 2;
    if (wideWidth > INT32_MAX) {
        throw std::bad_alloc();
    }
    CreateImage(destination, static_cast<int32_t>(wideWidth), height);
    if (PixelCount(width, height) == 0) {
        return destination;
    }
    const size_t dstRow = static_cast<size_t>(wideWidth) * 3;
    const int32_t pairs = width / 2;
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t* s = source.Row(r);
        uint8_t* d = destination->m_pData + static_cast<size_t>(r) * dstRow;
        for (int32_t k = 0; k < pairs; ++k, s += 6, d += 9) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = Mean2(s[0], s[3]);
            d[4] = Mean2(s[1], s[4]);
            d[5] = Mean2(s[2], s[5]);
            d[6] = s[3];
            d[7] = s[4];
            d[8] = s[5];
        }
        // An odd last pixel has no right neighbour to average with and is copied: width 5 gives
        // two groups of three and this one, the 7 allocated.
        if (width % 2) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
    }
    return destination;
}

SImage* WidenThreeToFour(const SImage* source, SImage* destination) {
    return WidenThreeToFour(PictureOf(*source), destination);
}

SImage* WidenThreeToFour(const SPicture& source, SImage* destination) {
    const int32_t width = source.m_format.m_nWidth;
    const int32_t height = source.m_format.m_nHeight;
    const int64_t wideWidth = 4 * static_cast<int64_t>(width) / 3;
    if (wideWidth > INT32_MAX) {
        throw std::bad_alloc();
    }
    CreateImage(destination, static_cast<int32_t>(wideWidth), height);
    if (PixelCount(width, height) == 0) {
        return destination;
    }
    const size_t dstRow = static_cast<size_t>(wideWidth) * 3;
    const int32_t groups = width / 3;
    const int32_t rest = width % 3;
    for (int32_t r = 0; r < height; ++r) {
        const uint8_t* s = source.Row(r);
        uint8_t* d = destination->m_pData + static_cast<size_t>(r) * dstRow;
        // The four outputs sit at source positions 0, 0.75, 1.5 and 2.25, hence the weights 1:3,
        // 1:1 and 3:1. Values 10, 20, 30 followed by 40 give 10, 18, 25 and 33.
        for (int32_t g = 0; g < groups; ++g, s += 9, d += 12) {
            // A, B, C at s[0..8]; N is the next group's first pixel, or C again at the
            // right edge so that nothing past the row is read.
            const uint8_t* n = (g + 1 < groups || rest) ? s + 9 : s + 6;
            for (int j = 0; j < 3; ++j) {
                d[j] = s[j];
                d[3 + j] = Mean4(s[j], 1, s[3 + j], 3);
                d[6 + j] = Mean2(s[3 + j], s[6 + j]);
                d[9 + j] = Mean4(s[6 + j], 3, n[j], 1);
            }
        }
        if (rest >= 1) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
        // The leftover pixels fill positions 0 and 0.75 of a group: width 5 gives 4 + 2 = 6
        // pixels, matching 20 / 3 rounded down.
        if (rest == 2) {
            for (int j = 0; j < 3; ++j) {
                d[3 + j] = Mean4(s[j], 1, s[3 + j], 3);
            }
        }
    }
    return destination;
}

SImage* WidenMxfFrame(const SImage* source, SImage* destination) {
    return WidenMxfFrame(PictureOf(*source), destination);
}

SImage* WidenMxfFrame(const SPicture& source, SImage* destination) {
    // The height alone decides: 960 x 720 becomes 1280 x 720, while 1280 x 1080 becomes 1920 x
    // 1080.
    return source.m_format.m_nHeight == 720 ? WidenThreeToFour(source, destination)
                                            : WidenTwoToThree(source, destination);
}

SPicture PictureOf(const SImage& image) {
    SPicture picture;
    picture.m_format = PackedBgr24(image.m_nWidth, image.m_nHeight);
    // The picture points at the image's own pixels, so the image must keep them for as long as the
    // picture is read.
    picture.m_pRows = image.m_pData;
    return picture;
}
