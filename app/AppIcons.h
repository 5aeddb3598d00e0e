// The program's pictures, drawn by res/make_images.py and compiled in.
#pragma once

#include <wx/bitmap.h>
#include <wx/iconbndl.h>

// The application icon at 16, 32 or 48 pixels.
wxBitmap AppIcon(int nSize);
wxIconBundle AppIcons();

// Toolbar images, 25 x 25: open, start, pause, previous, next, frame, sequence, AVI,
// average, stop.
wxBitmap ToolbarImage(int nIndex);
