// The command line of molvane-cli: one subcommand, its videos and its options. Options may
// stand before or after the videos.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/source/SFrameSource.h"
#include "output/PngCompression.h"
#include "output/StillFormat.h"

enum class ECliCommand { Help, Info, Frame, Sequence, Avi, Average, Codecs, Plan, Merge, Stats };

struct SCliArgs {
    ECliCommand m_eCommand = ECliCommand::Help;
    std::vector<std::string> m_videos;
    std::vector<int64_t> m_frames;  // frame: the indexes to write, in the order given
    std::string m_strCodec;         // avi: empty for uncompressed full frames
    int m_nQuality = -1;            // avi, and JPEG stills: 0..100, -1 for the default
    int m_nKeyInterval = 0;         // avi: 0 for the codec's default
    // sequence, avi, average: frames m_llFrom, m_llFrom + m_llEvery, ... up to m_llTo.
    bool m_bRange = false;  // --from, --to or --part given
    int64_t m_llFrom = 0;
    int64_t m_llTo = -1;  // -1: the last frame
    int64_t m_llEvery = 1;
    // sequence, avi, average --part A-B: only the frames from A to B, the average and the AVI
    // file into part files (engine/run/SPartFile.h). -1: the whole run.
    int64_t m_llPartFirst = -1;
    int64_t m_llPartLast = -1;
    int m_nParts = 0;           // plan --parts: how many parts at most
    std::string m_strOut;       // --out: the folder outputs go to; empty: as without it
    bool m_bJson = false;       // info, plan, stats --json
    bool m_bCsv = false;        // stats --csv (the default)
    int64_t m_llCacheMb = -1;   // --cache-mb: the decoded-frame cache's budget; -1: the default
    bool m_bAutorotate = true;  // false: --no-autorotate, frames as stored
    bool m_bKeepIndex = true;   // false: --no-index-cache
    EPngCompression m_eCompression = EPngCompression::Default;  // frame, sequence: the stills'
    SStillFormat m_stillFormat;  // frame, sequence: --format, and --quality for JPEG
};

// Fills args from argv (argv[0] is the program). Returns false with a one-line reason in
// strError for a usage error. -h or --help as a word of its own (not an option's value,
// not after "--") asks for the usage text; "--" ends the options.
bool ParseCliArgs(const std::vector<std::string>& argv, SCliArgs& args, std::string& strError);

// The usage text shown by --help and after a usage error.
std::string CliUsage();

// How the videos of args are opened: --no-autorotate, --no-index-cache, --cache-mb (a
// single still keeps no frames to step back to, unless MOLVANE_CACHE_MB says otherwise).
SOpenOptions CliOpenOptions(const SCliArgs& args);
