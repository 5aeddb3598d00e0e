// The kinds of video file the Open dialog offers: the containers FFmpeg demuxes that
// people keep video in.
#pragma once

#include <wx/string.h>

// "Video Files |*.avi;*.wmv;...|All Files (*.*)|*.*"
wxString OpenDialogWildcard();
