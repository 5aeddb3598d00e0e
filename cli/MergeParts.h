// molvane-cli merge: joins the part files of one video (runs with --part) into the output one
// run over all their frames writes. Average parts: their exact sums added, the mean formed
// once, as TITLE.dim/.ima, byte for byte what one run writes; AVI parts: their packets copied
// into TITLE.avi. The parts are removed once the output is in place.
#pragma once

#include "cli/SCliArgs.h"
#include "cli/SConsole.h"

// args.m_videos: the part files; args.m_strOut: the output folder (empty: the first part's).
// Exit status: 0 joined; 1 a part unreadable or damaged, frames missing, or the output not
// written; 2 parts that do not belong together (other videos, options, overlapping frames).
int RunMerge(const SCliArgs& args, SConsole& console);
