// Where the desktop program keeps its settings: the XDG configuration folder
// ($XDG_CONFIG_HOME, else ~/.config), in <appName>.conf.
#pragma once

#include <wx/string.h>

#include "output/StillFormat.h"

class wxConfigBase;

// The settings file for appName, whose folder is made when missing. Settings an earlier
// version kept in ~/.<appName> are carried over the first time.
wxString SettingsFilePath(const wxString& appName);

// The settings of the application's vendor and name, kept in SettingsFilePath.
wxConfigBase* OpenSettings(const wxString& appName, const wxString& vendorName);

// The stills' format and JPEG quality the window writes, as kept under "Settings"; PNG
// where nothing (or nothing known) is kept.
SStillFormat LoadStillFormat(wxConfigBase& config);
void SaveStillFormat(wxConfigBase& config, const SStillFormat& format);
