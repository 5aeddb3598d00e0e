// FFmpeg's own log lines (decoder warnings on damaged files, encoder statistics) are
// noise to a user: the front ends keep only its errors.
#pragma once

void KeepOnlyLibraryErrors();
