/*
 * Checks that the still writers can take a picture, and picks the writer by the ending of a name.
 * WriteImage leaves the picture check to the writer it calls.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output/StillWriters.h"

bool StillWritersTake(const SPicture& picture) {
    const SPictureFormat& format = picture.m_format;
    const bool bNone = format.m_nWidth <= 0 || format.m_nHeight <= 0;
    // A picture without pixels passes, even with null rows; its format must still be Bgr24.
    if (format.m_ePixels != EPixelFormat::Bgr24 ||
        (!bNone && (picture.m_pRows == nullptr || format.Empty()))) {
        errno = EINVAL;
        return false;
    }
    return true;
}

int WriteImage(const char* name, const SPicture& picture, const char* path, int jpegQuality,
               EPngCompression compression) {
    const char* target = path ? path : name;
    const size_t length = name ? std::strlen(name) : 0;
    // At least one character must precede the dot: a.png is taken, .png alone is not.
    if (length > 4 && name[length - 4] == '.') {
        const char* ending = name + length - 3;
        if (std::strcmp(ending, "ppm") == 0) {
            return WritePpm(picture, target);
        }
        if (std::strcmp(ending, "bmp") == 0) {
            return WriteBmp(picture, target);
        }
        if (std::strcmp(ending, "png") == 0) {
            return WritePng(picture, target, compression);
        }
        if (std::strcmp(ending, "jpg") == 0) {
            return WriteJpeg(picture, target, jpegQuality);
        }
    }
    std::fprintf(stderr, "%s file format unknown\n", name ? name : "(null)");
    std::fflush(stderr);
    errno = EINVAL;
    return 0;
}
