// What every run over a hostile input must show, whatever the input: the outputs that
// a message reports as written are all there and readable.
#pragma once

#include <string>

#include "tests/common/TestPictures.h"

// True when the file is a PNG that libpng reads to the end.
bool IsReadablePng(const std::string& path);
// The number in "Process finished. N frames total." within text; -1 when absent.
int FinishedCount(const std::string& text);
// Empty when stills 0 .. count - 1 of the video are all readable, else the first missing.
std::string MissingStill(const std::string& video, int count);
