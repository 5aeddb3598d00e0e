#include "app/AppSettings.h"

#include <algorithm>

#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>

wxString SettingsFilePath(const wxString& appName) {
    wxStandardPaths& paths = wxStandardPaths::Get();
    paths.SetFileLayout(wxStandardPaths::FileLayout_XDG);
    // $XDG_CONFIG_HOME/<appName>.conf. (wx 3.2 puts a file asked for in a folder of its
    // own back into the home folder, so none is asked for.)
    const wxFileName file = wxFileConfig::GetLocalFile(appName, wxCONFIG_USE_LOCAL_FILE);
    if (!file.DirExists()) {
        wxFileName::Mkdir(file.GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    }
    const wxFileName legacy(wxFileName::GetHomeDir(), "." + appName);
    if (!file.FileExists() && legacy.FileExists()) {
        // Copied, not moved: an older version run later still finds its own file.
        wxCopyFile(legacy.GetFullPath(), file.GetFullPath(), false);
    }
    return file.GetFullPath();
}

wxConfigBase* OpenSettings(const wxString& appName, const wxString& vendorName) {
    return new wxFileConfig(appName, vendorName, SettingsFilePath(appName), wxEmptyString,
                            wxCONFIG_USE_LOCAL_FILE);
}

namespace {
const char* const kStillFormatKey = "/Settings/StillFormat";
const char* const kJpegQualityKey = "/Settings/JpegQuality";
}  // namespace

SStillFormat LoadStillFormat(wxConfigBase& config) {
    SStillFormat format;
    const wxString name = config.Read(kStillFormatKey, "png");
    if (!StillFormatFromName(std::string(name.utf8_str()), format.m_eFormat)) {
        format.m_eFormat = EStillFormat::Png;
    }
    format.m_nJpegQuality =
        std::clamp(static_cast<int>(config.ReadLong(kJpegQualityKey, kDefaultJpegQuality)), 0, 100);
    return format;
}

void SaveStillFormat(wxConfigBase& config, const SStillFormat& format) {
    config.Write(kStillFormatKey, wxString(StillExtension(format.m_eFormat)));
    config.Write(kJpegQualityKey, static_cast<long>(format.m_nJpegQuality));
    config.Flush();
}
