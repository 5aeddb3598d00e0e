// Storage of the average picture of a video as a ".dim"/".ima" volume pair.
#pragma once

#include <cstdint>

// Writes "<baseName>.dim" (the text "<width> <height> 3\n-type FLOAT\n") and
// "<baseName>.ima" (three planes of width * height floats: red, green, blue, each top
// row first) from accumulator: the mean of every frame, width * height * 3 floats in the
// byte order blue, green, red, top row first. A file that cannot be written is removed and the
// other one is still attempted. Returns 1 when both files were written completely, otherwise 0 with
// errno telling the first failure. Throws std::bad_alloc when the scratch rows cannot be had
// (before any file is created). The accumulator is only read.
int WriteAverageVolume(const float* accumulator, int32_t width, const char* baseName,
                       int32_t height);

// The same pair written to the files dimPath and imaPath, whatever their names.
int WriteAverageVolumeTo(const float* accumulator, int32_t width, int32_t height,
                         const char* dimPath, const char* imaPath);
