// Closing and discarding of files made by the writers, so that a failed write never
// leaves a file that looks like output. Both keep errno as the reason of the failure.
#pragma once

#include <cstdio>

// Closes a completely written file. When closing fails (buffered data could not be
// written) the file is removed and 0 returned, errno telling why; otherwise 1.
int CloseOutputFile(FILE* file, const char* name);

// Closes file (when not null) and removes the incomplete file of that name. errno is
// left as it was on entry.
void DiscardOutputFile(FILE* file, const char* name);
