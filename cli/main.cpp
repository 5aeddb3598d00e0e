// molvane-cli: converts videos without a window, through the same analysis document as
// the desktop program, so it writes the same files and prints the same messages. Several
// videos run one after another, each exactly as a call of its own.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "cli/CliCompression.h"
#include "cli/MergeParts.h"
#include "cli/OutputCollisions.h"
#include "cli/PlanParts.h"
#include "engine/media/LibraryLog.h"
#include "cli/SCliArgs.h"
#include "cli/SConsole.h"
#include "cli/SJobRunner.h"
#include "cli/SlurmSubmit.h"
#include "cli/StatsCommand.h"

namespace {

int UsageError(const std::string& strReason) {
    std::fprintf(stderr, "molvane-cli: %s\n%s", strReason.c_str(), CliUsage().c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    KeepOnlyLibraryErrors();
    if (argc > 1 && std::string(argv[1]) == "submit") {
        // submit's words after "--" are sbatch's: it reads its own.
        SConsole console;
        return RunSubmit(std::vector<std::string>(argv + 1, argv + argc), console);
    }
    SCliArgs args;
    std::string strError;
    if (!ParseCliArgs(std::vector<std::string>(argv, argv + argc), args, strError)) {
        return UsageError(strError);
    }
    switch (args.m_eCommand) {
        case ECliCommand::Help:
            std::fputs(CliUsage().c_str(), stdout);
            return 0;
        case ECliCommand::Codecs:
            for (const std::string& strName : AviCodecNames()) {
                std::printf("%s\n", strName.c_str());
            }
            return 0;
        case ECliCommand::Avi: {
            const std::string codec = args.m_strCodec.empty() ? "uncompressed" : args.m_strCodec;
            const std::vector<SAviCodecInfo> codecs = ListAviCodecs();
            const auto info = std::find_if(codecs.begin(), codecs.end(),
                                           [&](const auto& c) { return c.m_strName == codec; });
            if (info == codecs.end()) {
                return UsageError("unknown codec \"" + args.m_strCodec +
                                  "\"; molvane-cli codecs lists the names --codec takes");
            }
            // An option the codec would ignore is refused rather than silently dropped.
            for (const auto& [bGiven, bTaken, pszOption] :
                 {std::tuple{args.m_nQuality >= 0, info->m_bHasQuality, "--quality"},
                  std::tuple{args.m_nKeyInterval > 0, info->m_bHasKeyInterval, "--keyint"}}) {
                if (bGiven && !bTaken) {
                    return UsageError(std::string(pszOption) + " does not apply to codec \"" +
                                      codec + "\" (--codec picks one that takes it)");
                }
            }
            break;
        }
        default:
            break;
    }
    if (const std::string collision = FindOutputCollision(args); !collision.empty()) {
        return UsageError(collision);
    }

    SConsole console;
    if (args.m_eCommand == ECliCommand::Plan) {
        return RunPlan(args, console);
    }
    if (args.m_eCommand == ECliCommand::Merge) {
        return RunMerge(args, console);
    }
    if (args.m_eCommand == ECliCommand::Stats) {
        return RunStats(args, console);
    }
    int nStatus = 0;
    for (size_t i = 0; i < args.m_videos.size(); ++i) {
        auto runner = std::make_unique<SJobRunner>(console, args, args.m_videos[i]);
        nStatus = std::max(nStatus, runner->Run());
    }
    if (args.m_eCommand == ECliCommand::Info) {
        // info's lines are its result: one that stdout did not take is a failure.
        const bool bFlushed = std::fflush(stdout) == 0 && !std::ferror(stdout);
        nStatus = bFlushed ? nStatus : std::max(nStatus, 1);
    }
    return nStatus;
}
