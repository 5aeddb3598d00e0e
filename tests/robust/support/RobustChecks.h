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
// True when text names the output name (or a name beginning so) as a file of its own: at
// the start, after a folder or a space, never inside a temporary name such as ".~NAME.x";
// and text names no temporary file at all.
bool NamesOutput(const std::string& text, const std::string& name);
