#include "ui/EndMessage.h"

#include <cstdio>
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

// The number the text gives after start ("Process finished. 12 frames total."); -1 when none.
long long NumberAfter(const std::string& text, const char* start) {
    long long number = -1;
    if (!StartsWith(text, start) ||
        std::sscanf(text.c_str() + std::char_traits<char>::length(start), "%lld", &number) != 1) {
        return -1;
    }
    return number;
}

// Where count stills of a sequence went: the first and the last by name (their frames'
// indexes), in their folder.
std::string Stills(const SRunRecord& record, long long count) {
    const std::string base = Full(record.m_strOutputBase);
    const EStillFormat format = record.m_stillFormat.m_eFormat;
    const SFrameSelection& selection = record.m_selection;
    // A whole run numbers them 0, 1, ...; a run over some frames by the frames' own indexes.
    const int64_t first = selection.IsWhole() ? 0 : selection.First();
    const int64_t step = selection.IsWhole() || selection.m_llEvery < 1 ? 1 : selection.m_llEvery;
    const std::string firstName = StillName(base, first, format);
    if (count <= 1) {
        return firstName;
    }
    const std::string lastName =
        fs::path(StillName(base, first + (count - 1) * step, format)).filename().string();
    return firstName + " to " + lastName + (step > 1 ? ", every " + std::to_string(step) : "");
}
}  // namespace

std::string NameTheOutputs(const std::string& text, const SRunRecord& record) {
    // Every end message says where its files are the same way: "Written to" and the files.
    const std::string base = Full(record.m_strOutputBase);
    const std::string folder = fs::path(base).parent_path().string();
    if (StartsWith(text, "Processed frame ")) {
        const size_t arrow = text.find(" -> ");
        if (arrow != std::string::npos) {
            return text + "\nWritten to " + (fs::path(folder) / text.substr(arrow + 4)).string();
        }
        return text;
    }
    switch (record.m_nMode) {
        case ModeSequence: {
            long long count = NumberAfter(text, "Process finished. ");
            if (count < 0 && StartsWith(text, "Process stopped. ") &&
                EndsWith(text, " written are kept.")) {
                count = EndsWith(text, "The 1 still written is kept.")
                            ? 1
                            : NumberAfter(text, "Process stopped. The ");
            }
            if (count > 0) {
                return text + "\nWritten to " + Stills(record, count);
            }
            break;
        }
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
