// Runs a program as a child process with a time limit, so that a hang fails the test
// instead of stopping it. The limit kills the whole process group.
#pragma once

#include <string>
#include <vector>

struct SChildOptions {
    std::string m_strCwd;             // empty: the current folder
    long long m_llFileSizeLimit = 0;  // RLIMIT_FSIZE; writes beyond fail with EFBIG
    bool m_bUnprivileged = false;     // as root, drop to user and group 65534 first
    int m_nSeconds = 120;             // killed after this long
};

struct SChildResult {
    int m_nStatus = -1;  // exit status, -1 when it did not exit
    int m_nSignal = 0;   // the signal that ended it, 0 when it exited
    bool m_bTimedOut = false;
    std::string m_strOut;
    std::string m_strErr;
    // For failure messages.
    std::string Describe() const;
};

SChildResult RunChild(const std::vector<std::string>& argv, const SChildOptions& options = {});
