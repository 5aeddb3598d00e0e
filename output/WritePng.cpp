#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <new>

#include "OutputFile.h"
#include "StillWriters.h"

namespace {

// One fixed row filter instead of libpng's adaptive choice: at zlib level 1 the
// adaptive search costs more time than the whole deflate while the files grow only a
// little.
constexpr int kPngFilter = PNG_FILTER_UP;

// Prints like libpng's default handler, but first keeps errno: after a failed write it
// holds the system's reason, which the caller reports.
void PngError(png_structp png, png_const_charp message) {
    int* savedErrno = static_cast<int*>(png_get_error_ptr(png));
    *savedErrno = errno != 0 ? errno : EINVAL;
    std::fprintf(stderr, "libpng error: %s\n", message);
    std::fflush(stderr);
    png_longjmp(png, 1);
}

// The libpng part of WritePng; only trivially destructible locals live here, since a
// libpng error jumps back into this frame.
int EncodePng(FILE* file, const SImage* image, png_bytepp rows, int* savedErrno) {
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
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, kPngFilter);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image->m_nWidth),
                 static_cast<png_uint_32>(image->m_nHeight), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    png_write_flush(png);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return 1;
}

}  // namespace

int WritePng(const SImage* image, const char* name) {
    FILE* file = std::fopen(name, "wb");
    if (!file) {
        return 0;
    }
    const int32_t height = image->m_nHeight > 0 ? image->m_nHeight : 0;
    std::unique_ptr<png_bytep[]> rows(new (std::nothrow) png_bytep[height > 0 ? height : 1]);
    if (!rows) {
        errno = ENOMEM;
        DiscardOutputFile(file, name);
        return 0;
    }
    const size_t rowBytes = image->m_nWidth > 0 ? static_cast<size_t>(image->m_nWidth) * 3 : 0;
    for (int32_t i = 0; i < height; ++i) {
        rows[i] = image->m_pData + static_cast<size_t>(i) * rowBytes;
    }
    // A stale errno must not pass for the reason of a library error.
    int savedErrno = 0;
    errno = 0;
    if (!EncodePng(file, image, rows.get(), &savedErrno)) {
        errno = savedErrno;
        DiscardOutputFile(file, name);
        return 0;
    }
    return CloseOutputFile(file, name);
}
