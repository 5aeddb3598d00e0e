// Joins AVI files into one by copying their packets as they are (libavformat's AVI demuxer
// and muxer; nothing is decoded): what merge makes of the AVI parts of one video.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output/SAviWriter.h"

// Writes to outputPath the frames of inputs in turn: AVI files of one video stream each, of
// one codec with the same settings, as the AVI writer makes them (each read as AVI whatever
// its name). frames: how many frames each holds. Ok, or the failure naming the input (or
// outputName, for the output) and why; inputs of another codec, size, rate or codec
// settings than the first are refused.
SAviResult JoinAviFiles(const std::vector<std::string>& inputs, const std::vector<int64_t>& frames,
                        const std::string& outputPath, const std::string& outputName);
