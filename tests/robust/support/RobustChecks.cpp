/*
 * Checks a run's printed text and its stills: one function takes the frame count from the text,
 * another looks for that many readable PNG files, and a third looks for an output's name.
 */
#include "tests/robust/support/RobustChecks.h"

#include <cstdio>

bool IsReadablePng(const std::string& path) {
    SRgbPicture picture;
    return ReadPngRgb(path, picture);
}

int FinishedCount(const std::string& text) {
    const std::string prefix = "Process finished. ";
    const size_t at = text.find(prefix);
    int count = -1;
    if (at == std::string::npos ||
        std::sscanf(text.c_str() + at, "Process finished. %d frames total.", &count) != 1) {
        return -1;
    }
    return count;
}

// Stops at the first unreadable still. A count of 0 or below checks nothing and gives an empty
// string, FinishedCount's -1 included.
std::string MissingStill(const std::string& video, int count) {
    for (int i = 0; i < count; ++i) {
        if (!IsReadablePng(StillName(video, i))) {
            return StillName(video, i);
        }
    }
    return {};
}

bool NamesOutput(const std::string& text, const std::string& name) {
    if (text.find("/.~") != std::string::npos || text.find(" .~") != std::string::npos ||
        text.find("/proc/self/fd/") != std::string::npos) {
        return false;
    }
    // A hit inside a longer name, such as "a.png" in "ba.png", is passed over and the search goes
    // on one character later.
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        if (at == 0 || text[at - 1] == '/' || text[at - 1] == ' ') {
            return true;
        }
    }
    return false;
}
