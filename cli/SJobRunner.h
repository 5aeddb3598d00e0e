// Runs one molvane-cli job on the analysis document: open the video, build the graph,
// issue the command of the subcommand, serve the document until the run has ended, and
// tell whether it succeeded.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "SCliArgs.h"
#include "SConsole.h"
#include "SHeadlessHost.h"

class CQuorinDoc;

class SJobRunner {
public:
    SJobRunner(SConsole& console, const SCliArgs& args);
    // Destroys the document (its graphs and threads end) before the host goes.
    ~SJobRunner();

    // The process exit status: 0 done, 1 failed.
    int Run();

private:
    bool Open();
    int RunInfo();
    int RunFrame();
    int RunConversion(int32_t nCommandId);

    // Serves the document until fnDone; false (after telling the user) when nothing moved
    // for a long time.
    bool WaitFor(const std::function<bool()>& fnDone, const char* pszWhat, bool bProgress = false);
    // Every message shown since nFirst; false when one of them was an error.
    bool NoErrorsSince(size_t nFirst) const;
    // The first message since nFirst that holds strPart, or empty.
    std::string FindMessage(size_t nFirst, const std::string& strPart) const;
    // False (after telling the user) when strPath is not a non-empty regular file.
    bool CheckWritten(const std::string& strPath);
    int Fail(const std::string& strText);

    SConsole& m_console;
    SCliArgs m_args;
    SHeadlessHost m_host;
    std::unique_ptr<CQuorinDoc> m_pDoc;
};
