// An AVI whose idx1 index is renamed away: the demuxer has no frame table to read.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "tests/common/TestClips.h"

inline std::string WithoutIndex(const std::string& clip) {
    const std::string out = CopyClip(clip, "frame-table-noidx", "noidx.avi");
    std::fstream file(out, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t at = bytes.rfind("idx1");
    if (at == std::string::npos) {
        throw std::runtime_error(clip + " has no idx1");
    }
    file.seekp(static_cast<std::streamoff>(at));
    file.write("JUNK", 4);
    return out;
}
