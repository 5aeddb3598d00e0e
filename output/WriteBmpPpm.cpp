#include <cerrno>
#include <cstdio>

#include "output/OutputFile.h"
#include "output/StillWriters.h"

namespace {

size_t PixelBytes(const SImage* image) {
    if (image->m_nWidth <= 0 || image->m_nHeight <= 0) {
        return 0;
    }
    return static_cast<size_t>(image->m_nWidth) * static_cast<size_t>(image->m_nHeight) * 3;
}

void Put16(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* p, uint32_t value) {
    Put16(p, value);
    Put16(p + 2, value >> 16);
}

}  // namespace

int WritePpm(const SImage* image, const char* name) {
    FILE* file = std::fopen(name, "wb");
    if (!file) {
        return 0;
    }
    const size_t bytes = PixelBytes(image);
    if (std::fprintf(file, "P6\n%d %d\n255\n", image->m_nWidth, image->m_nHeight) < 0 ||
        (bytes > 0 && std::fwrite(image->m_pData, 1, bytes, file) != bytes)) {
        DiscardOutputFile(file, name);
        return 0;
    }
    return CloseOutputFile(file, name);
}

int WriteBmp(const SImage* image, const char* name) {
    const int32_t width = image->m_nWidth > 0 ? image->m_nWidth : 0;
    const int32_t height = image->m_nHeight > 0 ? image->m_nHeight : 0;
    const uint64_t dataBytes = static_cast<uint64_t>(width) * 3;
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
    Put32(header + 10, 54);
    Put32(header + 14, 40);
    Put32(header + 18, static_cast<uint32_t>(image->m_nWidth));
    Put32(header + 22, static_cast<uint32_t>(image->m_nHeight));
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
    const uint8_t* row = image->m_pData;
    for (int32_t y = 0; ok && y < height; ++y, row += dataBytes) {
        ok = std::fwrite(row, 1, dataBytes, file) == dataBytes &&
             (padBytes == 0 || std::fwrite(padding, 1, padBytes, file) == padBytes);
    }
    if (!ok) {
        DiscardOutputFile(file, name);
        return 0;
    }
    return CloseOutputFile(file, name);
}
