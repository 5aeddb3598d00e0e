// Optional trace for the end-to-end tests: when MOLVANE_TEST_LOG names a file, the
// program appends one line per event there (messages shown, where the controls are,
// state changes). Without it nothing is written.
#pragma once

#include <wx/string.h>

bool TestLogEnabled();
void TestLog(const wxString& line);
