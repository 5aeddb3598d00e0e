// Outputs of one molvane-cli call that would land on the same file: two videos with the
// same file name into one --out folder (or the same video twice), two averages of
// same-named videos in the current folder, an output that is another video of the call.
// Found before anything is converted.
#pragma once

#include <string>

#include "cli/SCliArgs.h"

// Empty when every output of the call has a name of its own; else the reason, naming both
// videos and the file.
std::string FindOutputCollision(const SCliArgs& args);
