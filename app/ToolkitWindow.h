// What the desktop toolkit leaves to the program: a main window that starts without
// giving any widget less room than it needs, and menu items that show keys the toolkit
// takes no accelerator for.
#pragma once

class wxMenuItem;
class wxWindow;

// Sets the window up natively before its first Show. wxGTK otherwise shows a new window
// under a window manager at a provisional width of 2 pixels until the manager reports
// its frame, and every toolbar and slider in it complains about a negative size.
void PrepareFirstShow(wxWindow* pWindow);

// Shows the key named pszKey (a toolkit key name such as "Left") beside the menu item, as
// its accelerator would be shown. GTK takes no accelerator without modifiers for the
// arrow keys, which the window handles itself anywhere; the item only says so.
void ShowMenuKey(wxMenuItem* pItem, const char* pszKey);
