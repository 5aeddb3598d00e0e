// What the desktop toolkit leaves to the program for a main window to start without
// giving any widget less room than it needs.
#pragma once

class wxWindow;

// Sets the window up natively before its first Show. wxGTK otherwise shows a new window
// under a window manager at a provisional width of 2 pixels until the manager reports
// its frame, and every toolbar and slider in it complains about a negative size.
void PrepareFirstShow(wxWindow* pWindow);
