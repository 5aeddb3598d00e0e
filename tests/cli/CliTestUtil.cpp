/*
 * Puts the program's path before the given arguments, runs it through RunChild, and hands back the
 * child's status and both output streams.
 */
#include "tests/cli/CliTestUtil.h"

#include <utility>

#include "tests/robust/support/ChildRun.h"

SCliRun RunCli(const std::vector<std::string>& args, const std::string& strCwd,
               long long llFileSizeLimit) {
    std::vector<std::string> argv = {MOLVANE_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    SChildOptions options;
    options.m_strCwd = strCwd;
    options.m_llFileSizeLimit = llFileSizeLimit;
    // No time limit of its own: the test's timeout bounds the run.
    options.m_nSeconds = 24 * 3600;
    SChildResult child = RunChild(argv, options);
    SCliRun run;
    run.m_nStatus = child.m_nStatus;
    // The texts are moved, not copied, as child is not read again.
    run.m_strOut = std::move(child.m_strOut);
    run.m_strErr = std::move(child.m_strErr);
    return run;
}
