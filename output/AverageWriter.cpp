#include "output/AverageWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "output/OutputFile.h"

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

// Plane by plane (red, green, blue = accumulator bytes 2, 1, 0), a few rows at a time
// through scratch (rows of width floats).
int WriteIma(const std::string& name, const float* accumulator, int32_t width, int32_t height,
             float* scratch, int32_t scratchRows) {
    FILE* file = std::fopen(name.c_str(), "wb");
    if (!file) {
        return 0;
    }
    for (int j = 2; j >= 0 && scratchRows > 0; --j) {
        for (int32_t first = 0; first < height; first += scratchRows) {
            const int32_t rows = std::min(scratchRows, height - first);
            for (int32_t y = 0; y < rows; ++y) {
                const int32_t r = first + y;
                const float* source = accumulator + static_cast<size_t>(r) * width * 3 + j;
                float* target = scratch + static_cast<size_t>(y) * width;
                for (int32_t x = 0; x < width; ++x) {
                    target[x] = source[static_cast<size_t>(x) * 3];
                }
            }
            const size_t count = static_cast<size_t>(rows) * width;
            if (std::fwrite(scratch, sizeof(float), count, file) != count) {
                DiscardOutputFile(file, name.c_str());
                return 0;
            }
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
    // Taken before any file exists, so that running out of memory leaves no half pair. A
    // few rows: a run's peak memory is reached here, with every buffer of the run still
    // held, and a whole plane would add to it.
    constexpr int32_t kScratchFloats = 1 << 16;
    const int32_t rows = count > 0 ? std::clamp(kScratchFloats / width, 1, height) : 0;
    auto scratch = std::make_unique_for_overwrite<float[]>(static_cast<size_t>(rows) *
                                                           static_cast<size_t>(std::max(width, 0)));
    const int dimOk = WriteDim(dimPath, width, height);
    const int dimErrno = errno;
    const int imaOk = WriteIma(imaPath, accumulator, width, height, scratch.get(), rows);
    if (!dimOk) {
        errno = dimErrno;  // the first failure is the one to report
    }
    return dimOk && imaOk;
}
