// Helpers of the molvane-cli tests: run the program, read back what it wrote.
#pragma once

#include <string>
#include <vector>

#include "tests/common/TestPictures.h"

struct SCliRun {
    int m_nStatus = -1;  // exit status, or -1 when it did not exit normally
    std::string m_strOut;
    std::string m_strErr;
};

// Runs molvane-cli with these arguments in folder strCwd (empty: the current one). A
// non-zero llFileSizeLimit caps every file it writes at that many bytes (writes beyond
// fail with EFBIG, even for root).
SCliRun RunCli(const std::vector<std::string>& args, const std::string& strCwd = "",
               long long llFileSizeLimit = 0);
