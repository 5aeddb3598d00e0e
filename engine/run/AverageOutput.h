// What an average run leaves: the mean as a .dim/.ima pair, or, for a run over one part of a
// video, a part file of its exact sums that merge adds to the other parts' (SPartFile.h).
#pragma once

#include <cstdint>
#include <string>

#include "engine/run/SFrameAccumulator.h"
#include "engine/run/SRunRecord.h"
#include "engine/run/SWriteFailures.h"

// Writes means (width * height * 3 floats, rows top row first) as
// "<base>.dim"/".ima", each into a private file, put in place together with the .ima first
// (a .dim never announces data that is not there). Nothing is written when either file may
// not be replaced. Returns the files written (2, or 0 with the failure in failures).
int32_t WriteAverageOutput(const float* means, int32_t width, int32_t height,
                           const std::string& base, SWriteFailures& failures);

// Writes the sums of adder (finished) as the part file of record's part. Returns the files
// written (1, or 0 with the failure in failures).
int32_t WriteAveragePartOutput(const SFrameAccumulator& adder, const SRunRecord& record,
                               SWriteFailures& failures);
