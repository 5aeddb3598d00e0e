// Running other programs (Slurm's sbatch, scontrol, scancel) without a shell: each word of
// argv reaches the program as it is. molvane-cli's only process calls live here.
#pragma once

#include <string>
#include <vector>

struct SCommandResult {
    int m_nStatus = -1;  // the exit status; -1 when it could not run or did not exit
    std::string m_strOut;
    std::string m_strErr;  // or why it could not run
};

// Runs argv[0] (found on PATH) with the rest as its arguments and waits for it, taking what
// it writes to standard output and standard error. Standard input is /dev/null.
SCommandResult RunCommand(const std::vector<std::string>& argv);

// Whether a program of that name is on PATH.
bool OnPath(const std::string& name);

// The absolute path of the running program; empty when it cannot be told.
std::string ThisProgram();
