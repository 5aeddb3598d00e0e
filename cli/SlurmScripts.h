// The batch scripts of molvane-cli submit: a job array with one task a part of a video, and
// the merge job that joins the parts. Every name and option in them is a quoted word, so that
// nothing in a video's name can become shell syntax; #SBATCH lines hold only fixed text.
#pragma once

#include <string>
#include <vector>

#include "cli/PlanParts.h"

// text as one bash word on one line: in single quotes, or $'...' with escapes when it holds
// control characters (a line feed in a file name).
std::string ShellQuoted(const std::string& text);

// What the scripts of one video run.
struct SSlurmJob {
    std::string m_strProgram;              // molvane-cli, by its absolute path
    std::string m_strCommand;              // average, avi or sequence
    std::string m_strVideo;                // absolute
    std::string m_strFolder;               // the output folder, absolute: the jobs' working folder
    std::vector<std::string> m_options;    // the command's options, one word each
    std::vector<SPartRange> m_ranges;      // one array task each
    std::vector<std::string> m_partFiles;  // what merge joins; none for sequence
};

// The array: task i runs the command on m_ranges[i] (--part FIRST-LAST) into the folder.
std::string PartsScript(const SSlurmJob& job);
// The merge of the part files.
std::string MergeScript(const SSlurmJob& job);
