// molvane-cli: converts a video without a window, through the same analysis document as
// the desktop program, so it writes the same files and prints the same messages.
#include <cstdio>
#include <string>
#include <vector>

#include "CliCompression.h"
#include "LibraryLog.h"
#include "SCliArgs.h"
#include "SConsole.h"
#include "SJobRunner.h"

namespace {

int UsageError(const std::string& strReason) {
    std::fprintf(stderr, "molvane-cli: %s\n%s", strReason.c_str(), CliUsage().c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    KeepOnlyLibraryErrors();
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
            bool bKnown = args.m_strCodec.empty();
            for (const std::string& strName : AviCodecNames()) {
                bKnown = bKnown || strName == args.m_strCodec;
            }
            if (!bKnown) {
                return UsageError("unknown codec \"" + args.m_strCodec +
                                  "\"; molvane-cli codecs lists the names --codec takes");
            }
            RegisterCliCompression(args.m_strCodec, args.m_nQuality, args.m_nKeyInterval);
            break;
        }
        default:
            break;
    }

    SConsole console;
    int nStatus;
    {
        SJobRunner runner(console, args);
        nStatus = runner.Run();
    }
    return nStatus;
}
