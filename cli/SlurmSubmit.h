// molvane-cli submit: each video converted in parts on a Slurm cluster. For each video the
// parts are planned here (as plan does), a job array runs one part a task (this same
// molvane-cli, by its absolute path, with --part) and, for the average and the AVI file, a
// merge job that depends on the array joins the parts. The batch scripts stay beside the
// outputs; --wait waits for every job and tells which failed.
#pragma once

#include <string>
#include <vector>

#include "cli/SConsole.h"

// words: molvane-cli's arguments after its name, "submit" first. The exit status: 0 every
// video submitted (with --wait: every task and merge succeeded), 1 any failed, 2 a usage
// error (also when sbatch is not on PATH).
int RunSubmit(const std::vector<std::string>& words, SConsole& console);
