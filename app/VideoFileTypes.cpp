#include "app/VideoFileTypes.h"

namespace {
// The first five are the program's traditional list; the rest are what people bring today.
const char* const kVideoExtensions[] = {
    "avi", "wmv",  "mpeg", "mxf", "mpg", "mp4", "m4v", "mov",  "qt",   "mkv", "webm",
    "ts",  "m2ts", "mts",  "m2t", "flv", "f4v", "3gp", "3g2",  "asf",  "vob", "mpe",
    "m1v", "m2v",  "ogv",  "dv",  "nut", "y4m", "rm",  "rmvb", "divx", "mj2",
};
}  // namespace

wxString OpenDialogWildcard() {
    // GTK matches patterns case-sensitively, and cameras write .MOV, .MP4 and .MXF.
    wxString patterns;
    for (const char* pszExt : kVideoExtensions) {
        const wxString ext(pszExt);
        if (!patterns.empty()) {
            patterns += ";";
        }
        patterns += "*." + ext + ";*." + ext.Upper();
    }
    return "Video Files |" + patterns + "|All Files (*.*)|*.*";
}
