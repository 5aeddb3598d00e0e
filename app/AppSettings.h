// Where the desktop program keeps its settings: the XDG configuration folder
// ($XDG_CONFIG_HOME, else ~/.config), in <appName>.conf.
#pragma once

#include <wx/string.h>

#include "ui/ExportSettings.h"

class wxConfigBase;

// The settings file for appName, whose folder is made when missing. Settings an earlier
// version kept in ~/.<appName> are carried over the first time.
wxString SettingsFilePath(const wxString& appName);

// The settings of the application's vendor and name, kept in SettingsFilePath.
wxConfigBase* OpenSettings(const wxString& appName, const wxString& vendorName);

// Everything the window's exports take, as kept under "Settings": the defaults (every
// frame, next to the video, PNG at the default compression) where nothing usable is kept;
// the stills' format and JPEG quality as kept, PNG where nothing known is.
SExportSettings LoadExportSettings(wxConfigBase& config);
void SaveExportSettings(wxConfigBase& config, const SExportSettings& settings);
