#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output/StillWriters.h"

int WriteImage(const char* name, const SImage* image, const char* path, int jpegQuality) {
    const char* target = path ? path : name;
    const size_t length = name ? std::strlen(name) : 0;
    if (length > 4 && name[length - 4] == '.') {
        const char* ending = name + length - 3;
        if (std::strcmp(ending, "ppm") == 0) {
            return WritePpm(image, target);
        }
        if (std::strcmp(ending, "bmp") == 0) {
            return WriteBmp(image, target);
        }
        if (std::strcmp(ending, "png") == 0) {
            return WritePng(image, target);
        }
        if (std::strcmp(ending, "jpg") == 0) {
            return WriteJpeg(image, target, jpegQuality);
        }
    }
    std::fprintf(stderr, "%s file format unknown\n", name ? name : "(null)");
    std::fflush(stderr);
    errno = EINVAL;
    return 0;
}
