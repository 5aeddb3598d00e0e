// What molvane-cli submit --wait learns of the jobs it submitted: their states, read with
// scontrol (Slurm's accounting need not be there), until every one has ended.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cli/SConsole.h"
#include "cli/SlurmScripts.h"

// A job's or an array task's state as scontrol tells it.
struct SJobState {
    std::string m_strState;
    std::string m_strExit;  // "status:signal"
    std::string m_strLog;
    std::string m_strReason;
};

// One video's jobs, as submitted, and the states seen of them.
struct SSubmitted {
    std::string m_strVideo;
    SSlurmJob m_job;
    std::string m_strArray;            // job ids
    std::string m_strMerge;            // empty for sequence
    std::map<int, SJobState> m_tasks;  // the last state seen of each task
    SJobState m_merge;
    bool m_bDone = false;
    bool m_bOk = false;
};

// The first job id of sbatch --parsable's answer ("12" or "12;cluster").
std::string JobId(const std::string& answer);

// Polls every video's jobs until each has ended, and says what failed: each task that did
// not complete with its frames, state, exit code and log, and a merge that failed. The exit
// status: 0 when every task and merge completed.
int WaitForJobs(std::vector<SSubmitted>& jobs, SConsole& console);
