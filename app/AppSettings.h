// Where the desktop program keeps its settings: the XDG configuration folder
// ($XDG_CONFIG_HOME, else ~/.config), in <appName>.conf.
#pragma once

#include <wx/string.h>

class wxConfigBase;

// The settings file for appName, whose folder is made when missing. Settings an earlier
// version kept in ~/.<appName> are carried over the first time.
wxString SettingsFilePath(const wxString& appName);

// The settings of the application's vendor and name, kept in SettingsFilePath.
wxConfigBase* OpenSettings(const wxString& appName, const wxString& vendorName);
