// Outputs are written under a temporary name in their own folder and renamed once complete,
// so a killed or failed run never leaves a file that looks like a finished output.
#pragma once

#include <cstdint>
#include <string>

#include "output/PngCompression.h"

// The temporary name of an output: the same folder, the file name behind ".~", so that
// the ending (which picks the still format) stays.
std::string TempNameFor(const std::string& finalName);
// Why finalName may not be replaced by a finished output, as an errno value: EISDIR for a
// folder, the reason for a file the user may not write; 0 when it may. Renaming would
// replace either without asking.
int WhyNotReplaceable(const std::string& finalName);
// Renames temp to finalName; on failure removes temp and returns false with errno set.
bool CommitTemp(const std::string& temp, const std::string& finalName);
// Replaces each temporary name in text by its final name (for messages naming the file).
std::string NameFinal(std::string text, const std::string& temp, const std::string& finalName);

// The grabbed frame (bottom-up BGR rows) exported under the temporary name, then the rename. 1 when
// the still is in place under name, 0 otherwise (nothing left behind, errno tells why).
// std::bad_alloc passes through.
int ExportFrameAtomically(bool bMxf, const std::string& name, const uint8_t* pixels, int32_t width,
                          int32_t height, EPngCompression compression = EPngCompression::Default);
