/*
 * Finds and opens the program's settings file and moves the export settings between it and
 * SExportSettings. SettingsFilePath settles the file and its folder before OpenSettings builds the
 * configuration object on it. Loading checks the numbers and names and puts a usable value in
 * place of a bad one, so a file edited by hand cannot bring in a range that runs backwards. Saving
 * ends with the still format, whose writer flushes the file.
 */
#include "app/AppSettings.h"

#include <algorithm>

#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>

wxString SettingsFilePath(const wxString& appName) {
    wxStandardPaths& paths = wxStandardPaths::Get();
    // Has to come before GetLocalFile, which takes the folder from this layout; the object is
    // shared by the whole process.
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
    // The caller owns the object returned.
    return new wxFileConfig(appName, vendorName, SettingsFilePath(appName), wxEmptyString,
                            wxCONFIG_USE_LOCAL_FILE);
}

namespace {
const char* const kStillFormatKey = "/Settings/StillFormat";
const char* const kJpegQualityKey = "/Settings/JpegQuality";
const char* const kCompressionKey = "/Settings/PngCompression";
const char* const kFromKey = "/Settings/FromFrame";
const char* const kToKey = "/Settings/ToFrame";
const char* const kEveryKey = "/Settings/EveryFrame";
const char* const kFolderKey = "/Settings/OutputFolder";

// A whole number kept under key; fallback where none (or none readable) is.
int64_t ReadNumber(wxConfigBase& config, const char* key, int64_t fallback) {
    wxString text;
    long long value = 0;
    // Text with anything after the number, such as "12x", fails ToLongLong and gives the fallback,
    // as a missing key does.
    return config.Read(key, &text) && text.ToLongLong(&value) ? value : fallback;
}

SStillFormat LoadStillFormat(wxConfigBase& config) {
    SStillFormat format;
    const wxString name = config.Read(kStillFormatKey, "png");
    if (!StillFormatFromName(std::string(name.utf8_str()), format.m_eFormat)) {
        format.m_eFormat = EStillFormat::Png;
    }
    // A kept quality of 250 is read as 100, and -5 as 0.
    format.m_nJpegQuality =
        std::clamp(static_cast<int>(config.ReadLong(kJpegQualityKey, kDefaultJpegQuality)), 0, 100);
    return format;
}

void SaveStillFormat(wxConfigBase& config, const SStillFormat& format) {
    config.Write(kStillFormatKey, wxString(StillExtension(format.m_eFormat)));
    config.Write(kJpegQualityKey, static_cast<long>(format.m_nJpegQuality));
    config.Flush();
}
}  // namespace

SExportSettings LoadExportSettings(wxConfigBase& config) {
    SExportSettings settings;
    settings.m_stillFormat = LoadStillFormat(config);
    const wxString compression = config.Read(kCompressionKey, "default");
    if (!PngCompressionFromName(std::string(compression.utf8_str()), settings.m_eCompression)) {
        settings.m_eCompression = EPngCompression::Default;
    }
    settings.m_selection.m_llFrom = std::max<int64_t>(ReadNumber(config, kFromKey, 0), 0);
    settings.m_selection.m_llTo = std::max<int64_t>(ReadNumber(config, kToKey, -1), -1);
    // A kept range of 100 to 50 becomes 100 to -1, where -1 leaves the end open; the start is the
    // part that is kept.
    if (settings.m_selection.m_llTo >= 0 &&
        settings.m_selection.m_llTo < settings.m_selection.m_llFrom) {
        settings.m_selection.m_llTo = -1;
    }
    settings.m_selection.m_llEvery = std::max<int64_t>(ReadNumber(config, kEveryKey, 1), 1);
    settings.m_strFolder = std::string(config.Read(kFolderKey, "").utf8_str());
    return settings;
}

void SaveExportSettings(wxConfigBase& config, const SExportSettings& settings) {
    config.Write(kCompressionKey, wxString(PngCompressionName(settings.m_eCompression)));
    // Written as text, since long can be too narrow for a 64-bit frame number; ReadNumber parses
    // it back.
    config.Write(kFromKey,
                 wxString::Format("%lld", static_cast<long long>(settings.m_selection.m_llFrom)));
    config.Write(kToKey,
                 wxString::Format("%lld", static_cast<long long>(settings.m_selection.m_llTo)));
    config.Write(kEveryKey,
                 wxString::Format("%lld", static_cast<long long>(settings.m_selection.m_llEvery)));
    config.Write(kFolderKey, wxString::FromUTF8(settings.m_strFolder));
    // Comes last because its Flush writes out the keys set above as well.
    SaveStillFormat(config, settings.m_stillFormat);
}
