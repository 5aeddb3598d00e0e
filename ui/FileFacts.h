// The facts of a video file that a properties dialog shows: read from the container and
// the stream's codec parameters (nothing is decoded).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Label and value pairs, in the order shown; a single "Error" row when the file cannot be
// read. frameCount: the frames the open analysis counted (0: the container's figure).
std::vector<std::pair<std::string, std::string>> ReadFileFacts(const std::string& path,
                                                               int64_t frameCount);
