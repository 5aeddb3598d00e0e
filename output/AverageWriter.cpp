#include "output/AverageWriter.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "output/OutputFile.h"

float* g_pAverage = nullptr;

namespace {

int WriteDim(const std::string& name, int32_t width, int32_t height) {
    FILE* file = std::fopen(name.c_str(), "wb");
    if (!file) {
        return 0;
    }
    if (std::fprintf(file, "%d %d 3\n-type FLOAT\n", width, height) < 0) {
        DiscardOutputFile(file, name.c_str());
        return 0;
    }
    return CloseOutputFile(file, name.c_str());
}

// Plane by plane (red, green, blue = accumulator bytes 2, 1, 0), rows reversed.
int WriteIma(const std::string& name, const float* accumulator, int32_t width, int32_t height,
             float* scratch, size_t count) {
    FILE* file = std::fopen(name.c_str(), "wb");
    if (!file) {
        return 0;
    }
    for (int j = 2; j >= 0 && count > 0; --j) {
        for (int32_t r = 0; r < height; ++r) {
            const float* source = accumulator + static_cast<size_t>(r) * width * 3 + j;
            float* target = scratch + static_cast<size_t>(height - 1 - r) * width;
            for (int32_t x = 0; x < width; ++x) {
                target[x] = source[static_cast<size_t>(x) * 3];
            }
        }
        if (std::fwrite(scratch, sizeof(float), count, file) != count) {
            DiscardOutputFile(file, name.c_str());
            return 0;
        }
    }
    return CloseOutputFile(file, name.c_str());
}

}  // namespace

int WriteAverageVolume(const float* accumulator, int32_t width, const char* baseName,
                       int32_t height) {
    if (!baseName) {
        errno = EINVAL;
        return 0;
    }
    const std::string base(baseName);
    return WriteAverageVolumeTo(accumulator, width, height, (base + ".dim").c_str(),
                                (base + ".ima").c_str());
}

int WriteAverageVolumeTo(const float* accumulator, int32_t width, int32_t height,
                         const char* dimPath, const char* imaPath) {
    const uint64_t count = width > 0 && height > 0 ? static_cast<uint64_t>(width) * height : 0;
    // The scratch plane is limited to a 32-bit byte count, as every buffer of the output.
    if (count > 0xFFFFFFFFu / sizeof(float)) {
        throw std::bad_alloc();
    }
    if (!dimPath || !imaPath || (count > 0 && !accumulator)) {
        errno = EINVAL;
        return 0;
    }
    // Taken before any file exists, so that running out of memory leaves no half pair.
    auto scratch = std::make_unique_for_overwrite<float[]>(count);

    const int dimOk = WriteDim(dimPath, width, height);
    const int dimErrno = errno;
    const int imaOk = WriteIma(imaPath, accumulator, width, height, scratch.get(), count);
    if (!dimOk) {
        errno = dimErrno;  // the first failure is the one to report
    }
    return dimOk && imaOk;
}

int WriteAverageVolume(int32_t width, const char* baseName, int32_t height) {
    return WriteAverageVolume(g_pAverage, width, baseName, height);
}
