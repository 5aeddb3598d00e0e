// Tests that open a file themselves and take its first video stream.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/media/SMediaFile.h"

// The file at path (null, with a test failure, when it does not open) and in *stream the
// number of its first video stream.
inline std::shared_ptr<SMediaFile> OpenFirstVideo(const std::string& path, int* stream) {
    std::string error;
    auto file = SMediaFile::Open(path, &error);
    EXPECT_TRUE(file) << path << ": " << error;
    *stream = 0;
    while (file && *stream < file->StreamCount() &&
           file->Stream(*stream).type != AVMEDIA_TYPE_VIDEO) {
        ++*stream;
    }
    return file;
}
