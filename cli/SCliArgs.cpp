/*
 * Turns the words of a command line into an SCliArgs, or gives the reason for refusing them.
 * ParseCliArgs finds the command in a fixed table, then walks the words once and sorts them into
 * switches, options with values and operands, while TakeOption converts the values and checks
 * their ranges. Rules that link several options are checked only after the walk, since options may
 * come in any order. CliOpenOptions then derives from the finished arguments how a video is
 * opened.
 */
#include "cli/SCliArgs.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>

namespace {

// A whole decimal number within [minimum, maximum], nothing else.
template <class T>
std::optional<T> ParseNumber(const std::string& strText, T minimum, T maximum) {
    T value{};
    const char* pEnd = strText.data() + strText.size();
    // from_chars skips no spaces and takes no plus sign. pStop must reach the end of the text, so
    // "12x" is refused, and a number too large for T is reported through ec.
    auto [pStop, ec] = std::from_chars(strText.data(), pEnd, value);
    if (strText.empty() || ec != std::errc() || pStop != pEnd || value < minimum ||
        value > maximum) {
        return std::nullopt;
    }
    return value;
}

// m_options decides which names the parser accepts for a command. A new option must be listed here
// and also be handled, in TakeOption if it has a value or among the switches of ParseCliArgs if it
// has none.
struct SCommandInfo {
    const char* m_pszName;
    ECliCommand m_eCommand;
    std::set<std::string> m_options;  // the options it takes
};

const SCommandInfo* CommandFromName(const std::string& strName) {
    // static, so the pointer handed out stays valid after the return.
    static const SCommandInfo kCommands[] = {
        {"info",
         ECliCommand::Info,
         {"--json", "--cache-mb", "--no-autorotate", "--no-index-cache"}},
        {"frame",
         ECliCommand::Frame,
         {"--out", "--cache-mb", "--compression", "--format", "--quality", "--no-autorotate",
          "--no-index-cache"}},
        {"sequence",
         ECliCommand::Sequence,
         {"--from", "--to", "--every", "--part", "--out", "--cache-mb", "--compression", "--format",
          "--quality", "--no-autorotate", "--no-index-cache"}},
        {"avi",
         ECliCommand::Avi,
         {"--codec", "--quality", "--keyint", "--from", "--to", "--every", "--part", "--out",
          "--cache-mb", "--no-autorotate", "--no-index-cache"}},
        {"average",
         ECliCommand::Average,
         {"--from", "--to", "--every", "--part", "--out", "--cache-mb", "--no-autorotate",
          "--no-index-cache"}},
        {"codecs", ECliCommand::Codecs, {}},
        {"plan",
         ECliCommand::Plan,
         {"--parts", "--from", "--to", "--every", "--json", "--no-index-cache"}},
        {"merge", ECliCommand::Merge, {"--out"}},
        {"stats",
         ECliCommand::Stats,
         {"--from", "--to", "--every", "--csv", "--json", "--no-index-cache"}},
    };
    for (const auto& command : kCommands) {
        if (strName == command.m_pszName) {
            return &command;
        }
    }
    // Names must match exactly; null tells the caller that the command is unknown.
    return nullptr;
}

// Splits "--name=value" into its parts; other words keep an empty value.
bool SplitOption(const std::string& strWord, std::string& strName, std::string& strValue,
                 bool& bHasValue) {
    // With position 0, rfind looks only at the start of the word. One dash does not make an
    // option, so "-5" and "-h" return false and are left to the caller.
    if (strWord.rfind("--", 0) != 0) {
        return false;
    }
    size_t nEquals = strWord.find('=');
    // The split is at the first equals sign, so "--out=a=b" gives "--out" and "a=b". Without one
    // nEquals is npos and substr takes the whole word.
    strName = strWord.substr(0, nEquals);
    // The flag tells "--codec=" from "--codec": the first has an empty value, the second takes its
    // value from the next word.
    bHasValue = nEquals != std::string::npos;
    strValue = bHasValue ? strWord.substr(nEquals + 1) : std::string();
    return true;
}

// Takes the value of one option into args; false with the reason for a bad value.
bool TakeOption(const std::string& strName, const std::string& strValue, SCliArgs& args,
                std::string& strError) {
    // Writes target only when the number is good. The limit INT32_MAX is the same one that --part
    // and the frame command's operands use, though the numbers are held in 64 bits.
    auto frameNumber = [&](int64_t minimum, int64_t& target) {
        auto value = ParseNumber<int64_t>(strValue, minimum, INT32_MAX);
        if (!value) {
            strError = strName + " takes a whole number from " + std::to_string(minimum) +
                       " up, not \"" + strValue + "\"";
            return false;
        }
        target = *value;
        return true;
    };
    // The caller has already refused names the command does not take, so a name without a branch
    // here is not an error and reaches the final return. An option added to the table but not here
    // would be accepted and have no effect.
    if (strName == "--codec") {
        // An empty codec name means uncompressed further on, so it is refused here; that choice is
        // made with "uncompressed" or by leaving the option out. Whether the codec exists is not
        // checked at this point.
        if (strValue.empty()) {
            strError = "--codec needs a name";
            return false;
        }
        args.m_strCodec = strValue;
    } else if (strName == "--quality") {
        // Shared by avi and the stills. For stills ParseCliArgs copies it into m_nJpegQuality once
        // the format is known.
        auto nQuality = ParseNumber<int>(strValue, 0, 100);
        if (!nQuality) {
            strError = "--quality takes a number from 0 to 100, not \"" + strValue + "\"";
            return false;
        }
        args.m_nQuality = *nQuality;
    } else if (strName == "--keyint") {
        auto nKey = ParseNumber<int>(strValue, 1, 1000000);
        if (!nKey) {
            strError = "--keyint takes a number of frames from 1 up, not \"" + strValue + "\"";
            return false;
        }
        args.m_nKeyInterval = *nKey;
    } else if (strName == "--from") {
        // Records that a limit was given, even one equal to the default, such as --from 0.
        args.m_bRange = true;
        return frameNumber(0, args.m_llFrom);
    } else if (strName == "--to") {
        args.m_bRange = true;
        return frameNumber(0, args.m_llTo);
    } else if (strName == "--every") {
        return frameNumber(1, args.m_llEvery);
    } else if (strName == "--part") {
        // FIRST-LAST, as plan prints the ranges (FIRST LAST).
        const size_t dash = strValue.find('-');
        // For "250-499" the dash is at 3, which gives 250 and 499. Without a dash substr takes the
        // whole word and last stays empty, so "250" is refused. "-5-9" fails as well: its first
        // dash is at 0, which leaves first empty.
        const auto first = ParseNumber<int64_t>(strValue.substr(0, dash), 0, INT32_MAX);
        const auto last = dash == std::string::npos
                              ? std::nullopt
                              : ParseNumber<int64_t>(strValue.substr(dash + 1), 0, INT32_MAX);
        // Both ends are inclusive, so "7-7" is a valid part of one frame.
        if (!first || !last || *last < *first) {
            strError =
                "--part takes frames FIRST-LAST (FIRST up to LAST, as plan prints them), "
                "not \"" +
                strValue + "\"";
            return false;
        }
        args.m_bRange = true;
        // The two are set together, which lets other code test m_llPartFirst alone to see whether
        // a part was given.
        args.m_llPartFirst = *first;
        args.m_llPartLast = *last;
    } else if (strName == "--parts") {
        // 0 is refused, so that m_nParts == 0 can mean that --parts was not given.
        auto nParts = ParseNumber<int>(strValue, 1, 10000);
        if (!nParts) {
            strError = "--parts takes a number from 1 to 10000, not \"" + strValue + "\"";
            return false;
        }
        args.m_nParts = *nParts;
    } else if (strName == "--cache-mb") {
        // The upper limit keeps the shift to bytes in CliOpenOptions within 64 bits: 2^30 MiB
        // shifted by 20 is 2^50.
        auto llMb = ParseNumber<int64_t>(strValue, 0, int64_t{1} << 30);
        if (!llMb) {
            strError = "--cache-mb takes a number of megabytes from 0 up, not \"" + strValue + "\"";
            return false;
        }
        args.m_llCacheMb = *llMb;
    } else if (strName == "--compression") {
        if (PngCompressionFromName(strValue, args.m_eCompression)) {
            return true;
        }
        strError = "--compression takes fast, default or small, not \"" + strValue + "\"";
        return false;
    } else if (strName == "--format") {
        // The format goes straight into args. Options that fit only one format are compared with
        // it after the walk, as --format may come after them.
        if (!StillFormatFromName(strValue, args.m_stillFormat.m_eFormat)) {
            strError = "--format takes png, jpg, bmp or ppm, not \"" + strValue + "\"";
            return false;
        }
    } else if (strName == "--out") {
        std::error_code error;
        // The folder must already exist; it is not created. With the error_code argument
        // is_directory returns false instead of throwing, so a path that cannot be examined gets
        // the same message.
        if (strValue.empty() || !std::filesystem::is_directory(strValue, error)) {
            strError = "--out " + strValue + ": no such folder";
            return false;
        }
        args.m_strOut = strValue;
    }
    return true;
}

}  // namespace

// Adjacent literals join into one string. The option names, ranges and defaults written here
// repeat what the command table and TakeOption hold, so a change in one place needs the same
// change in the other.
std::string CliUsage() {
    return "Usage:\n"
           "  molvane-cli info VIDEO... [--json]\n"
           "  molvane-cli frame VIDEO N [N...] [--out DIR] [--cache-mb N] [--format F]\n"
           "            [--quality Q] [--compression C]\n"
           "  molvane-cli sequence VIDEO... [--from N] [--to M] [--every K] [--out DIR]\n"
           "            [--format F] [--quality Q] [--compression C]\n"
           "  molvane-cli avi VIDEO... [--codec NAME] [--quality Q] [--keyint K] [--from N] "
           "[--to M] [--every K] [--out DIR]\n"
           "  molvane-cli average VIDEO... [--from N] [--to M] [--every K] [--out DIR]\n"
           "  molvane-cli codecs\n"
           "  molvane-cli plan VIDEO --parts K [--from N] [--to M] [--every K] [--json]\n"
           "  molvane-cli merge PART... [--out DIR]\n"
           "  molvane-cli stats VIDEO... [--from N] [--to M] [--every K] [--csv | --json]\n"
           "  molvane-cli submit (average|avi|sequence) VIDEO... --parts K [--wait] [--dry-run]\n"
           "            [the command's options] [-- SBATCH_OPTIONS...]\n"
           "\n"
           "  info      size, frame count, rate, time format and MXF flag; --json prints one\n"
           "            JSON object per video, one per line\n"
           "  frame     frames N... as VIDEO_NNNN.png (or .jpg, .bmp, .ppm), in the order given\n"
           "  sequence  frames as VIDEO_NNNN.png (or .jpg, .bmp, .ppm), numbered as in the\n"
           "            whole video\n"
           "  avi       frames into VIDEO.avi (uncompressed without --codec; Q 0..100,\n"
           "            K frames between key frames)\n"
           "  average   the mean frame as TITLE.dim and TITLE.ima (in the current folder\n"
           "            without --out)\n"
           "  codecs    the names --codec takes\n"
           "  plan      K ranges of frames, FIRST LAST a line, that cover the video, each\n"
           "            starting at a key frame, of about equal coded bytes (fewer where the\n"
           "            video has fewer GOPs); --json prints one JSON object\n"
           "  merge     joins the part files of one video into TITLE.dim/.ima or VIDEO.avi\n"
           "            (next to the parts without --out) and removes them\n"
           "  stats     one row per frame: frame, time, key, type, bytes, y_mean, y_min,\n"
           "            y_max, y_diff, r_mean, g_mean, b_mean; CSV with a header row, or\n"
           "            --json one object a line (several videos: a file column first)\n"
           "  submit    converts each video in K parts on a Slurm cluster: a job array of the\n"
           "            parts and a merge job after it; --wait waits for the merge\n"
           "  --part FIRST-LAST  (sequence, avi, average) only those frames; the average and\n"
           "            the AVI go into a part file, VIDEO.FIRST-LAST.average.part or\n"
           "            .avi.part, for merge\n"
           "  --from N --to M --every K  frames N, N+K, ... up to M (defaults: 0, the last\n"
           "            frame, 1); --out DIR  outputs go to the existing folder DIR\n"
           "  --format F  the stills' format: png (the default), jpg, bmp or ppm;\n"
           "            --quality Q  a JPEG still's quality, 0..100 (default 100)\n"
           "  --compression C  how hard the PNG stills are compressed: fast, default\n"
           "            (a little smaller than fast for a little more time) or small\n"
           "            (clearly smaller files, several times slower)\n"
           "  --cache-mb N  keep up to N MiB of decoded frames for stepping back (default\n"
           "            1024, or MOLVANE_CACHE_MB; none for a single frame)\n"
           "  --no-autorotate  frames as stored, not turned upright as the video's display\n"
           "            matrix says (phone clips)\n"
           "  --no-index-cache  neither read nor keep the frame index of a video the\n"
           "            container holds no frame table for, nor the frames' statistics (kept\n"
           "            in $XDG_CACHE_HOME/molvane, by default ~/.cache/molvane, up to 256 MiB;\n"
           "            also MOLVANE_NO_INDEX_CACHE=1)\n"
           "Options may stand before or after the videos; -- ends them. Several videos run\n"
           "one after another, each as a call of its own; outputs of two videos that would\n"
           "have the same name are refused before anything is converted.\n"
           "Exit status: 0 every video done, 1 any failed, 2 usage error.\n";
}

// On false strError holds the reason and args may be partly filled, so it must not be used then.
bool ParseCliArgs(const std::vector<std::string>& argv, SCliArgs& args, std::string& strError) {
    // Starts from the defaults, so that an args used before carries nothing over.
    args = SCliArgs();
    // Drops the program name. An empty argv has none, and begin() + 1 would then point past its
    // end.
    const std::vector<std::string> words(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
    auto isHelp = [](const std::string& word) { return word == "--help" || word == "-h"; };
    if (words.empty()) {
        strError = "no command given";
        return false;
    }
    if (isHelp(words[0])) {
        args.m_eCommand = ECliCommand::Help;
        return true;
    }
    const SCommandInfo* command = CommandFromName(words[0]);
    if (!command) {
        strError = "unknown command \"" + words[0] + "\"";
        return false;
    }
    args.m_eCommand = command->m_eCommand;

    // -h and --help ask for the usage only as words of their own, never as an option's
    // value; "--" ends the options, so what follows is a video or a frame number whatever
    // it looks like.
    std::vector<std::string> operands;
    std::set<std::string> given;  // the options given a value
    bool bOptionsEnded = false;
    // Each word passes the tests in a fixed order: operand, "--", switch, option with a value. An
    // option that takes the next word moves i forward itself.
    for (size_t i = 1; i < words.size(); ++i) {
        std::string strName, strValue;
        bool bHasValue = false;
        // bOptionsEnded is tested first, so that after "--" a file named "--clip.mov" is an
        // operand and is not split.
        if (bOptionsEnded || !SplitOption(words[i], strName, strValue, bHasValue)) {
            if (!bOptionsEnded && isHelp(words[i])) {
                // What was read so far is dropped, so a request for help does not carry a
                // half-read command along. Words after it are not checked.
                args = SCliArgs();
                return true;
            }
            operands.push_back(words[i]);
            continue;
        }
        // SplitOption takes "--" for an option of that name, so it must be caught here, before the
        // table lookup would refuse it as unknown.
        if (words[i] == "--") {
            bOptionsEnded = true;
            continue;
        }
        // Switches: they take no value.
        const bool bSwitch = strName == "--help" ||
                             ((strName == "--json" || strName == "--csv" ||
                               strName == "--no-autorotate" || strName == "--no-index-cache") &&
                              command->m_options.count(strName));
        // --help counts for each command without being in its table. The other switches count only
        // where the command lists them; elsewhere they fall through to the unknown-option error.
        // "--json=1" is refused.
        if (bSwitch) {
            if (bHasValue) {
                strError = strName + " takes no value";
                return false;
            }
            if (strName == "--help") {
                args = SCliArgs();
                return true;
            }
            if (strName == "--json") {
                args.m_bJson = true;
            } else if (strName == "--csv") {
                args.m_bCsv = true;
            } else if (strName == "--no-index-cache") {
                args.m_bKeepIndex = false;
            } else {
                // Only --no-autorotate is left for this branch, so a new switch needs a branch of
                // its own above it.
                args.m_bAutorotate = false;
            }
            continue;
        }
        // Comes before a value is taken, so a misspelt option at the end of the line is reported
        // as unknown and not as lacking a value.
        if (command->m_options.count(strName) == 0) {
            strError = "unknown option \"" + strName + "\" for " + words[0];
            return false;
        }
        if (!bHasValue) {
            if (i + 1 >= words.size()) {
                strError = strName + " needs a value";
                return false;
            }
            // The next word is the value whatever it looks like: in "--codec --json" the codec
            // name is "--json" and no switch is set. Moving i keeps the word from being read
            // again.
            strValue = words[++i];
        }
        if (!TakeOption(strName, strValue, args, strError)) {
            return false;
        }
        // A repeated option overwrites its earlier value, so the last one counts; the set only
        // records that it was given.
        given.insert(strName);
    }
    // The stills' options that only one format takes.
    const EStillFormat eFormat = args.m_stillFormat.m_eFormat;
    // For avi the quality belongs to the codec and stays in m_nQuality. The other commands that
    // take it write stills, where it needs the JPEG format. By now all options are read, so
    // "--quality 90 --format jpg" works in either order.
    if (given.count("--quality") && args.m_eCommand != ECliCommand::Avi) {
        if (eFormat != EStillFormat::Jpeg) {
            strError = "--quality applies to JPEG stills (--format jpg), not to " +
                       std::string(StillExtension(eFormat)) + " stills";
            return false;
        }
        args.m_stillFormat.m_nJpegQuality = args.m_nQuality;
    }
    // Asks whether the option was given, not what its value is: a default is present in any case,
    // and JPEG stills without --compression must pass.
    if (given.count("--compression") && eFormat != EStillFormat::Png) {
        strError = "--compression applies to PNG stills, not to " +
                   std::string(StillExtension(eFormat)) + " stills";
        return false;
    }
    if (args.m_bCsv && args.m_bJson) {
        strError = "--csv and --json are two ways to print the rows: give one of them";
        return false;
    }
    // A negative m_llTo means up to the last frame and is skipped. Equal ends are allowed and
    // select one frame. Whether the video is long enough cannot be told here, as it has not been
    // opened.
    if (args.m_llTo >= 0 && args.m_llTo < args.m_llFrom) {
        strError = "--to " + std::to_string(args.m_llTo) + " comes before --from " +
                   std::to_string(args.m_llFrom);
        return false;
    }

    // What the operands mean depends on the command, so their number and form are checked last.
    switch (args.m_eCommand) {
        case ECliCommand::Codecs:
            if (!operands.empty()) {
                strError = "unexpected argument \"" + operands[0] + "\"";
                return false;
            }
            return true;
        case ECliCommand::Plan:
            // m_nParts is 0 only when --parts was not given, since TakeOption refuses 0. A wrong
            // number of files is reported first.
            if (operands.size() != 1 || args.m_nParts == 0) {
                strError =
                    operands.size() != 1 ? "plan takes one VIDEO file" : "plan needs --parts K";
                return false;
            }
            args.m_videos = operands;
            return true;
        case ECliCommand::Merge:
            if (operands.empty()) {
                strError = "merge needs the PART files to join";
                return false;
            }
            // For merge m_videos holds part files, which RunMerge reads from there.
            args.m_videos = operands;
            return true;
        case ECliCommand::Frame:
            // The first operand is the video and the rest are frame numbers, so at least two are
            // needed. The numbers keep their order, and one given twice stays in the list twice.
            if (operands.size() < 2) {
                strError =
                    operands.empty() ? "frame needs a VIDEO file" : "frame needs a frame number N";
                return false;
            }
            args.m_videos.push_back(operands[0]);
            for (size_t i = 1; i < operands.size(); ++i) {
                auto llFrame = ParseNumber<int64_t>(operands[i], 0, INT32_MAX);
                if (!llFrame) {
                    strError = "N must be a frame number from 0 up, not \"" + operands[i] + "\"";
                    return false;
                }
                args.m_frames.push_back(*llFrame);
            }
            return true;
        // The remaining commands take one video or more and no other operands.
        default:
            if (operands.empty()) {
                strError = words[0] + " needs a VIDEO file";
                return false;
            }
            args.m_videos = operands;
            return true;
    }
}

SOpenOptions CliOpenOptions(const SCliArgs& args) {
    SOpenOptions options;
    options.m_bAutorotate = args.m_bAutorotate;
    options.m_bKeepIndex = args.m_bKeepIndex;
    // An explicit --cache-mb comes first, even 0. Without it a single still gets no cache unless
    // MOLVANE_CACHE_MB is set, and in other cases the default of SOpenOptions stays. The shift
    // turns MiB into bytes: 1024 becomes 1073741824.
    if (args.m_llCacheMb >= 0) {
        options.m_llCacheBytes = args.m_llCacheMb << 20;
    } else if (args.m_eCommand == ECliCommand::Frame && args.m_frames.size() == 1 &&
               std::getenv("MOLVANE_CACHE_MB") == nullptr) {
        // One still has nothing to step back to: filling the cache on the way to it would
        // only cost time and memory.
        options.m_llCacheBytes = 0;
    }
    return options;
}
