/*
 * Whether to log is settled at the first call and kept; each line opens, appends to and closes the
 * file, and is dropped if opening fails.
 */
#include "ui/TestLog.h"

#include <cstdio>
#include <cstdlib>

bool TestLogEnabled() {
    static const char* const pPath = std::getenv("MOLVANE_TEST_LOG");
    return pPath != nullptr && *pPath != '\0';
}

void TestLog(const wxString& line) {
    if (!TestLogEnabled()) {
        return;
    }
    if (FILE* pFile = std::fopen(std::getenv("MOLVANE_TEST_LOG"), "a")) {
        std::fprintf(pFile, "%s\n", line.utf8_str().data());
        std::fclose(pFile);
    }
}
