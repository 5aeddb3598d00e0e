#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "output/OutputFile.h"
#include "output/PngImageData.h"
#include "output/StillWriters.h"

namespace {

// The image data is filtered and deflated by PngImageData (UP filter, ISA-L or libdeflate)
// and handed to libpng as IDAT chunks of this size; libpng writes the rest of the file.
constexpr size_t kIdatBytes = size_t{1} << 20;

// Prints like libpng's default handler, but first keeps errno: after a failed write it
// holds the system's reason, which the caller reports.
void PngError(png_structp png, png_const_charp message) {
    int* savedErrno = static_cast<int*>(png_get_error_ptr(png));
    *savedErrno = errno != 0 ? errno : EINVAL;
    std::fprintf(stderr, "libpng error: %s\n", message);
    std::fflush(stderr);
    png_longjmp(png, 1);
}

// The libpng part of a PNG still; only trivially destructible locals live here, since a
// libpng error jumps back into this frame. stream: the zlib stream of the image data.
int EncodePng(FILE* file, int32_t width, int32_t height, const uint8_t* stream, size_t length,
              int* savedErrno) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, savedErrno, PngError, nullptr);
    if (!png) {
        *savedErrno = ENOMEM;
        return 0;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        *savedErrno = ENOMEM;
        return 0;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 0;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    for (size_t at = 0; at < length; at += kIdatBytes) {
        const size_t piece = length - at < kIdatBytes ? length - at : kIdatBytes;
        png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), stream + at, piece);
    }
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
    png_destroy_write_struct(&png, &info);
    return 1;
}

// Writes the blue-green-red rows that rowOf(i) gives for picture row i (top first) to a new
// file.
template <typename RowOf>
int WritePngRows(const char* name, int32_t width, int32_t height, EPngCompression compression,
                 RowOf rowOf) {
    FILE* file = std::fopen(name, "wb");
    if (!file) {
        return 0;
    }
    const int32_t rowCount = height > 0 ? height : 0;
    std::unique_ptr<const uint8_t*[]> rows(new (std::nothrow)
                                               const uint8_t*[rowCount > 0 ? rowCount : 1]);
    if (!rows) {
        errno = ENOMEM;
        DiscardOutputFile(file, name);
        return 0;
    }
    for (int32_t i = 0; i < rowCount; ++i) {
        rows[i] = rowOf(i);
    }
    // Reused by each thread's next still.
    thread_local std::vector<uint8_t> stream;
    size_t length = 0;
    if (!DeflatePngRows(rows.get(), width, height, true, compression, stream, &length)) {
        DiscardOutputFile(file, name);
        return 0;
    }
    // A stale errno must not pass for the reason of a library error.
    int savedErrno = 0;
    errno = 0;
    if (!EncodePng(file, width, height, stream.data(), length, &savedErrno)) {
        errno = savedErrno;
        DiscardOutputFile(file, name);
        return 0;
    }
    return CloseOutputFile(file, name);
}

}  // namespace

int WritePng(const SPicture& picture, const char* name, EPngCompression compression) {
    if (!StillWritersTake(picture)) {
        return 0;
    }
    // The rows as they lie: the deflater stores them red first.
    return WritePngRows(name, picture.m_format.m_nWidth, picture.m_format.m_nHeight, compression,
                        [&picture](int32_t i) { return picture.Row(i); });
}
