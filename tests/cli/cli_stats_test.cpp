// molvane-cli stats: one row per frame, held row for row to what ffprobe says of each frame
// (time, key mark, picture type, packet size) and to what ffmpeg's signalstats filter
// measures (YAVG, YMIN, YMAX, YDIF), on a clip with B-frames and a variable frame rate; a
// repeated frame and a cut show where they are; a selection gives the rows of the whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/CliTestUtil.h"
#include "tests/common/TestClips.h"

namespace {

using SRow = std::map<std::string, std::string>;

// The rows of CSV text with a header row.
std::vector<SRow> ParseCsv(const std::string& text) {
    std::vector<SRow> rows;
    std::istringstream lines(text);
    std::string line;
    std::vector<std::string> names;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, ',')) {
            fields.push_back(cell);
        }
        if (names.empty()) {
            names = fields;
            continue;
        }
        SRow row;
        for (size_t i = 0; i < names.size() && i < fields.size(); ++i) {
            row[names[i]] = fields[i];
        }
        rows.push_back(row);
    }
    return rows;
}

double Num(const SRow& row, const std::string& name) {
    const auto it = row.find(name);
    return it == row.end() || it->second.empty() ? NAN : std::stod(it->second);
}

std::vector<SRow> Stats(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"stats"};
    all.insert(all.end(), args.begin(), args.end());
    const SCliRun run = RunCli(all);
    EXPECT_EQ(run.m_nStatus, 0) << run.m_strErr;
    return ParseCsv(run.m_strOut);
}

// H.264 with B-frames, 4:2:0 at a width that is no multiple of 16, its frames lasting
// 40 ms, then longer from frame 20 on (a variable rate), in MP4.
std::string VfrClip() {
    const std::string filter = NumberedSource(322, 240, "25", 2.4) +
                               ",noise=alls=8:allf=t,setpts='(N*0.04+max(N-20,0)*0.02)/TB'";
    return CachedFile("stats-vfr-h264-bframes " + filter, "mp4", [&](const std::string& path) {
        ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", filter,
                              "-fps_mode", "vfr", "-c:v", "libx264", "-bf", "3", "-g", "24",
                              "-pix_fmt", "yuv420p", path}),
                  0);
    });
}

// Each frame's lines of key=value from ffprobe, in presentation order.
std::vector<SRow> Probe(const std::string& clip) {
    std::string out;
    RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                "frame=pts_time,key_frame,pict_type,pkt_size", "-of", "compact=p=0:nk=0", clip},
               &out);
    std::vector<SRow> frames;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        SRow row;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '|')) {
            const size_t eq = field.find('=');
            if (eq != std::string::npos) {
                row[field.substr(0, eq)] = field.substr(eq + 1);
            }
        }
        // Side data comes on lines of its own.
        if (row.count("pts_time") != 0) {
            frames.push_back(row);
        }
    }
    return frames;
}

// signalstats' measures of each frame, in order.
std::vector<SRow> SignalStats(const std::string& clip) {
    std::string out;
    RunProgram({"ffmpeg", "-v", "error", "-i", clip, "-vf", "signalstats,metadata=print:file=-",
                "-f", "null", "-"},
               &out);
    std::vector<SRow> frames;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("frame:", 0) == 0) {
            frames.emplace_back();
        } else if (const size_t eq = line.find('='); eq != std::string::npos && !frames.empty()) {
            const std::string key = line.substr(0, eq);
            frames.back()[key.substr(key.rfind('.') + 1)] = line.substr(eq + 1);
        }
    }
    return frames;
}

}  // namespace

TEST(CliStats, EveryRowIsWhatFfprobeAndSignalstatsSayOfThatFrame) {
    const std::string clip = VfrClip();
    const std::vector<SRow> rows = Stats({clip, "--csv"});
    const std::vector<SRow> probed = Probe(clip);
    const std::vector<SRow> measured = SignalStats(clip);
    ASSERT_EQ(rows.size(), probed.size());
    ASSERT_EQ(rows.size(), measured.size());
    int bFrames = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const SRow& row = rows[i];
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(row.at("frame"), std::to_string(i));
        EXPECT_NEAR(Num(row, "time"), std::stod(probed[i].at("pts_time")), 1e-6);
        EXPECT_EQ(row.at("key"), probed[i].at("key_frame"));
        EXPECT_EQ(row.at("type"), probed[i].at("pict_type"));
        EXPECT_EQ(row.at("bytes"), probed[i].at("pkt_size"));
        EXPECT_EQ(row.at("y_min"), measured[i].at("YMIN"));
        EXPECT_EQ(row.at("y_max"), measured[i].at("YMAX"));
        // Both print six significant digits.
        EXPECT_NEAR(Num(row, "y_mean"), std::stod(measured[i].at("YAVG")), 1e-3);
        EXPECT_NEAR(Num(row, "y_diff"), std::stod(measured[i].at("YDIF")), 1e-4);
        for (const char* colour : {"r_mean", "g_mean", "b_mean"}) {
            EXPECT_GT(Num(row, colour), 0.0);
            EXPECT_LT(Num(row, colour), 255.0);
        }
        bFrames += row.at("type") == "B" ? 1 : 0;
    }
    EXPECT_GT(bFrames, 5);  // the clip shows frames out of their decoding order
    // The frames do not follow each other at one rate.
    std::set<long> steps;
    for (size_t i = 1; i < rows.size(); ++i) {
        steps.insert(std::lround((Num(rows[i], "time") - Num(rows[i - 1], "time")) * 1000));
    }
    EXPECT_GT(steps.size(), 1u);
}

TEST(CliStats, ARepeatedFrameShowsNoDifferenceAndACutShowsASpike) {
    // 25 frames of a moving pattern with one shown twice (frames 9 and 10), then a still
    // picture of another scene from frame 26 on; lossless, so the repeat is exact.
    const std::string graph =
        "testsrc2=size=322x240:rate=25:duration=1,loop=loop=1:size=1:start=10[a];"
        "testsrc=size=322x240:rate=25:duration=0.6,negate[b];[a][b]concat=n=2:v=1";
    const std::string clip =
        CachedFile("stats-repeat-cut " + graph, "mkv", [&](const std::string& path) {
            ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-y", "-filter_complex", graph, "-c:v",
                                  "ffv1", "-pix_fmt", "yuv420p", path}),
                      0);
        });
    const std::vector<SRow> rows = Stats({clip});
    ASSERT_EQ(rows.size(), 41u);
    EXPECT_EQ(Num(rows[0], "y_diff"), 0.0);  // the first frame has none before it
    EXPECT_EQ(Num(rows[10], "y_diff"), 0.0);
    double largest = 0;
    size_t cut = 0;
    for (size_t i = 1; i < rows.size(); ++i) {
        if (i != 10) {
            EXPECT_GT(Num(rows[i], "y_diff"), 0.0) << "frame " << i;
        }
        if (i != 26 && Num(rows[i], "y_diff") > largest) {
            largest = Num(rows[i], "y_diff");
        }
        cut = Num(rows[i], "y_diff") > Num(rows[cut], "y_diff") ? i : cut;
    }
    EXPECT_EQ(cut, 26u);
    EXPECT_GT(Num(rows[26], "y_diff"), 5 * largest);
}

TEST(CliStats, ASelectionGivesTheRowsOfTheWholeVideo) {
    const std::string clip = VfrClip();
    const std::vector<SRow> whole = Stats({clip});
    const std::vector<SRow> some = Stats({clip, "--from", "7", "--to", "40", "--every", "5"});
    ASSERT_EQ(some.size(), 7u);
    for (size_t i = 0; i < some.size(); ++i) {
        EXPECT_EQ(some[i], whole[7 + 5 * i]) << "frame " << 7 + 5 * i;
    }
    // JSON: one object a line, the same values.
    const SCliRun json = RunCli({"stats", clip, "--json", "--from", "12", "--to", "12"});
    ASSERT_EQ(json.m_nStatus, 0) << json.m_strErr;
    EXPECT_EQ(json.m_strOut,
              "{\"frame\":12,\"time\":" + whole[12].at("time") + ",\"key\":" + whole[12].at("key") +
                  ",\"type\":\"" + whole[12].at("type") + "\",\"bytes\":" + whole[12].at("bytes") +
                  ",\"y_mean\":" + whole[12].at("y_mean") + ",\"y_min\":" + whole[12].at("y_min") +
                  ",\"y_max\":" + whole[12].at("y_max") + ",\"y_diff\":" + whole[12].at("y_diff") +
                  ",\"r_mean\":" + whole[12].at("r_mean") + ",\"g_mean\":" +
                  whole[12].at("g_mean") + ",\"b_mean\":" + whole[12].at("b_mean") + "}\n");
}

TEST(CliStats, FailuresAreSaidAndTheOtherVideosStillMeasured) {
    const std::string clip = VfrClip();
    // A FIFO nobody writes to would hold the opening for ever.
    const std::string fifo = MakeTempDir("cli-stats") + "/video.mp4";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::vector<std::string> args;
        int status;
        const char* said;
    } cases[] = {
        {{"stats", clip, "--from", "500"}, 1, "outside"},
        {{"stats", clip, "--csv", "--json"}, 2, "--csv and --json"},
        {{"stats", "/nonexistent/video.mp4", clip, "--to", "2"}, 1, "/nonexistent/video.mp4"},
        {{"stats", fifo}, 1, "is a pipe or a device"},
    };
    for (const auto& c : cases) {
        const SCliRun run = RunCli(c.args);
        EXPECT_EQ(run.m_nStatus, c.status) << c.args[1];
        EXPECT_NE(run.m_strErr.find(c.said), std::string::npos) << run.m_strErr;
    }
    // The video that opens is measured, its rows named by their file.
    const SCliRun both = RunCli(cases[2].args);
    const std::vector<SRow> rows = ParseCsv(both.m_strOut);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].at("file"), clip);
}
