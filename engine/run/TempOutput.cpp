#include "engine/run/TempOutput.h"

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include "output/StillWriters.h"

std::string TempNameFor(const std::string& finalName) {
    // A link, a device or a pipe in the place of the output is written through, as it
    // always was: renaming would replace the link rather than write where it leads.
    struct stat info;
    if (lstat(finalName.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        return finalName;
    }
    const size_t slash = finalName.find_last_of('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    return finalName.substr(0, start) + ".~" + finalName.substr(start);
}

int WhyNotReplaceable(const std::string& finalName) {
    struct stat info;
    if (stat(finalName.c_str(), &info) != 0) {
        return 0;  // nothing in the way
    }
    if (S_ISDIR(info.st_mode)) {
        return EISDIR;
    }
    return access(finalName.c_str(), W_OK) != 0 ? errno : 0;
}

bool CommitTemp(const std::string& temp, const std::string& finalName) {
    if (temp == finalName || std::rename(temp.c_str(), finalName.c_str()) == 0) {
        return true;
    }
    const int error = errno;
    std::remove(temp.c_str());
    errno = error;
    return false;
}

std::string NameFinal(std::string text, const std::string& temp, const std::string& finalName) {
    for (size_t at = text.find(temp); at != std::string::npos;
         at = text.find(temp, at + finalName.size())) {
        text.replace(at, temp.size(), finalName);
    }
    return text;
}

int ExportFrameAtomically(bool bMxf, const std::string& name, const uint8_t* pixels, int32_t width,
                          int32_t height, EPngCompression compression) {
    if (const int error = WhyNotReplaceable(name)) {
        errno = error;
        return 0;
    }
    const std::string temp = TempNameFor(name);
    if (!ExportGrabbedFrame(bMxf, temp.c_str(), pixels, width, height, compression)) {
        return 0;
    }
    return CommitTemp(temp, name) ? 1 : 0;
}
