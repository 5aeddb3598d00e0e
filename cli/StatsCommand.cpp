/*
 * Prints one row per frame while the pass measures it, so no rows are gathered here. RunStats
 * hands RunStatsPass a callback; for each row the callback has Line build the text from what
 * Values fills in, and writes it to standard output at once. A video that fails sets the exit
 * status and the next one still runs, while a refused write ends the whole command.
 */
#include "cli/StatsCommand.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "cli/JsonText.h"
#include "engine/stats/SStatsPass.h"

namespace {

// Matched by position with the array that Values fills and Line prints: a new column needs its
// name here, its value there and both array sizes raised.
const char* const kColumns[] = {"frame", "time",  "key",    "type",   "bytes",  "y_mean",
                                "y_min", "y_max", "y_diff", "r_mean", "g_mean", "b_mean"};

// A measure as signalstats prints its own: six significant digits.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// The values of a row in the order of kColumns; empty where a value is unknown.
void Values(const SStatsStream& stream, const SFrameStats& row, std::string (&values)[12]) {
    double seconds = 0;
    char time[32] = "";
    // Without a known time the buffer stays an empty string, which Line prints as an empty CSV
    // field or as null in JSON.
    if (StatsSeconds(row, stream, &seconds)) {
        std::snprintf(time, sizeof time, "%.6f", seconds);
    }
    values[0] = std::to_string(row.m_llFrame);
    values[1] = time;
    values[2] = row.m_bKey ? "1" : "0";
    values[3] = std::string(1, row.m_cType);
    // A negative size means unknown; a size of 0 is printed as 0.
    values[4] = row.m_nBytes >= 0 ? std::to_string(row.m_nBytes) : std::string();
    values[5] = Number(row.m_fYMean);
    values[6] = std::to_string(row.m_nYMin);
    values[7] = std::to_string(row.m_nYMax);
    values[8] = Number(row.m_fYDiff);
    values[9] = Number(row.m_fRMean);
    values[10] = Number(row.m_fGMean);
    values[11] = Number(row.m_fBMean);
}

// A CSV field: quoted where it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        // A quote inside the field is doubled: a"b,c becomes "a""b,c".
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return quoted + "\"";
}

std::string Line(const std::string& file, bool json, const SStatsStream& stream,
                 const SFrameStats& row) {
    std::string values[12];
    Values(stream, row, values);
    std::string line;
    if (json) {
        line = "{";
        if (!file.empty()) {
            line += "\"file\":" + JsonString(file) + ",";
        }
        for (size_t i = 0; i < std::size(kColumns); ++i) {
            // Numbers go into the object bare; an unknown one becomes null, since a colon with
            // nothing after it is not valid JSON.
            std::string value = values[i].empty() ? std::string("null") : values[i];
            // Index 3 is the type, the one column that holds text and so needs JSON quotes.
            if (i == 3) {
                value = JsonString(values[i]);
            }
            line += (i > 0 ? ",\"" : "\"") + std::string(kColumns[i]) + "\":" + value;
        }
        line += "}";
    } else {
        line = file.empty() ? std::string() : CsvField(file) + ",";
        for (size_t i = 0; i < std::size(kColumns); ++i) {
            line += (i > 0 ? "," : "") + values[i];
        }
    }
    return line + "\n";
}

}  // namespace

int RunStats(const SCliArgs& args, SConsole& console) {
    const bool json = args.m_bJson;
    // Rows of several videos are told apart by a column of their own.
    const bool named = args.m_videos.size() > 1;
    // One header serves all videos and is printed before the first is opened, so it appears even
    // when every video fails.
    if (!json) {
        std::string header = named ? "file" : "";
        for (size_t i = 0; i < std::size(kColumns); ++i) {
            header += (i > 0 || named ? "," : "") + std::string(kColumns[i]);
        }
        std::fputs((header + "\n").c_str(), stdout);
    }
    int status = 0;
    bool lost = false;  // standard output took no more
    for (const std::string& video : args.m_videos) {
        SStatsRequest request;
        request.m_llFrom = args.m_llFrom;
        request.m_llTo = args.m_llTo;
        request.m_llEvery = args.m_llEvery;
        request.m_bKeep = args.m_bKeepIndex;
        const std::string file = named ? video : std::string();
        const SStatsOutcome outcome =
            RunStatsPass(video, request, [&](const SStatsStream& stream, const SFrameStats& row) {
                const std::string line = Line(file, json, stream, row);
                // A short write returns false, which ends the pass as cancelled.
                return std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
            });
        if (outcome.m_eEnd != EStatsEnd::Done) {
            if (outcome.m_eEnd == EStatsEnd::Cancelled) {
                lost = true;
                break;
            }
            console.Error("molvane-cli: " + outcome.m_strMessage);
            status = 1;
        }
    }
    // The rows are the result: rows that standard output did not take are a failure.
    if (lost || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        console.Error("molvane-cli: the rows could not be written to standard output");
        status = 1;
    }
    return status;
}
