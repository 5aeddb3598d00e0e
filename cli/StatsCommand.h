// molvane-cli stats: one row per frame of each video (engine/stats/FrameStats.h), printed as
// it is measured: CSV with a header row, or with --json one object a line.
#pragma once

#include "cli/SCliArgs.h"
#include "cli/SConsole.h"

// The exit status: 0 every video measured, 1 any failed.
int RunStats(const SCliArgs& args, SConsole& console);
