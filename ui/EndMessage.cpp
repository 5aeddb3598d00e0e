#include "ui/EndMessage.h"

#include <filesystem>

#include "engine/document/AnalysisIds.h"
#include "engine/run/SRunRecord.h"

namespace fs = std::filesystem;

namespace {
bool StartsWith(const std::string& text, const char* start) {
    return text.rfind(start, 0) == 0;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The full name of an output: the average of the desktop program lands in the current
// folder, which is the video's.
std::string Full(const std::string& name) {
    std::error_code error;
    const fs::path full = fs::absolute(name, error);
    return error ? name : full.lexically_normal().string();
}
}  // namespace

std::string NameTheOutputs(const std::string& text, const SRunRecord& record) {
    const std::string base = Full(record.m_strOutputBase);
    const std::string folder = fs::path(base).parent_path().string();
    const std::string stills = fs::path(base).filename().string() + "_NNNN." +
                               StillExtension(record.m_stillFormat.m_eFormat);
    if (StartsWith(text, "Processed frame ")) {
        return text + "\nin the folder " + folder;
    }
    switch (record.m_nMode) {
        case ModeSequence:
            if (StartsWith(text, "Process finished. ") ||
                (StartsWith(text, "Process stopped. ") && EndsWith(text, " written are kept."))) {
                return text + "\nStills " + stills + " in the folder " + folder;
            }
            break;
        case ModeAvi:
            if (EndsWith(text, " frames processed")) {
                return text + "\nWritten to " + base + ".avi";
            }
            break;
        case ModeAverage:
            if (StartsWith(text, "Process finished. ")) {
                const std::string average = Full(record.m_strAverageBase);
                return text + "\nWritten to " + average + ".dim and " + average + ".ima";
            }
            break;
        default:
            break;
    }
    return text;
}
