/*
 * Writes a picture as raw PPM or 24-bit BMP, one row at a time through stdio. Both writers first
 * check the picture through Takes and settle what can fail without a file, and only then open it,
 * so a refusal up to that point creates nothing. After that the flag ok stops the rows at the
 * first short write, and the file ends in either DiscardOutputFile or CloseOutputFile.
 */
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>

#include "output/OutputFile.h"
#include "output/StillWriters.h"

namespace {

// The picture's size (0 for none) when the writers take it.
bool Takes(const SPicture& picture, int32_t* width, int32_t* height) {
    *width = picture.m_format.m_nWidth > 0 ? picture.m_format.m_nWidth : 0;
    *height = picture.m_format.m_nHeight > 0 ? picture.m_format.m_nHeight : 0;
    return StillWritersTake(picture);
}

// Stores the low 16 bits lowest byte first, whatever the machine's own byte order: 0x1234 becomes
// 34 12.
void Put16(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* p, uint32_t value) {
    // Put16 drops the upper half of value, which the second call stores.
    Put16(p, value);
    Put16(p + 2, value >> 16);
}

}  // namespace

int WritePpm(const SPicture& picture, const char* name) {
    int32_t width, height;
    if (!Takes(picture, &width, &height)) {
        return 0;
    }
    const size_t rowBytes = picture.m_format.RowBytes();
    // PPM stores red first: each row is swapped into a row of its own as it is written.
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[rowBytes > 0 ? rowBytes : 1]);
    if (!row) {
        errno = ENOMEM;
        return 0;
    }
    FILE* file = std::fopen(name, "wb");
    if (!file) {
        return 0;
    }
    bool ok = std::fprintf(file, "P6\n%d %d\n255\n", picture.m_format.m_nWidth,
                           picture.m_format.m_nHeight) >= 0;
    // A picture without width has no row to read, and its row pointer may be null; the file is
    // then the header alone.
    for (int32_t y = 0; ok && y < height && width > 0; ++y) {
        const uint8_t* in = picture.Row(y);
        uint8_t* out = row.get();
        for (int32_t x = 0; x < width; ++x, in += 3, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
        ok = std::fwrite(row.get(), 1, rowBytes, file) == rowBytes;
    }
    if (!ok) {
        DiscardOutputFile(file, name);
        return 0;
    }
    return CloseOutputFile(file, name);
}

int WriteBmp(const SPicture& picture, const char* name) {
    int32_t width, height;
    if (!Takes(picture, &width, &height)) {
        return 0;
    }
    const uint64_t dataBytes = static_cast<uint64_t>(width) * 3;
    // Rounds up to a multiple of 4: a width of 5 has 15 data bytes and a row of 16, a width of 4
    // fills its 12 exactly.
    const uint64_t rowSize = (dataBytes + 3) & ~uint64_t{3};
    const uint64_t imageSize = rowSize * static_cast<uint64_t>(height);
    // The header's 32-bit size fields cannot describe a larger file.
    if (54 + imageSize > 0xFFFFFFFFu) {
        errno = EFBIG;
        return 0;
    }

    uint8_t header[54] = {};
    header[0] = 'B';
    header[1] = 'M';
    Put32(header + 2, static_cast<uint32_t>(54 + imageSize));
    // The pixels start right after the 14-byte file header and the 40-byte info header.
    Put32(header + 10, 54);
    Put32(header + 14, 40);
    Put32(header + 18, static_cast<uint32_t>(picture.m_format.m_nWidth));
    // A positive height tells readers that the rows run bottom up.
    Put32(header + 22, static_cast<uint32_t>(picture.m_format.m_nHeight));
    Put16(header + 26, 1);
    Put16(header + 28, 24);
    Put32(header + 34, static_cast<uint32_t>(imageSize));

    FILE* file = std::fopen(name, "wb");
    if (!file) {
        return 0;
    }
    bool ok = std::fwrite(header, 1, sizeof header, file) == sizeof header;
    const uint8_t padding[3] = {};
    const size_t padBytes = static_cast<size_t>(rowSize - dataBytes);
    // BMP stores the bottom row first.
    for (int32_t y = height - 1; ok && y >= 0; --y) {
        ok = std::fwrite(picture.Row(y), 1, dataBytes, file) == dataBytes &&
             (padBytes == 0 || std::fwrite(padding, 1, padBytes, file) == padBytes);
    }
    if (!ok) {
        DiscardOutputFile(file, name);
        return 0;
    }
    return CloseOutputFile(file, name);
}
