// Runs the molvane-cli job of one video on an analysis document of its own: open the
// video, issue the commands of the subcommand, serve the document until it reports the
// build or the run ended, and tell whether it succeeded. Nothing is shared between the
// jobs of several videos.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "cli/SCliArgs.h"
#include "cli/SConsole.h"
#include "cli/SHeadlessHost.h"

class CQuorinDoc;

class SJobRunner {
public:
    SJobRunner(SConsole& console, const SCliArgs& args, const std::string& strVideo);
    // Destroys the document (its file is closed, its threads end on the reaper) before the
    // host goes.
    ~SJobRunner();

    // The job's exit status: 0 done, 1 failed (also for a range outside the video).
    int Run();

private:
    // OnOpenDocument, then PrepareAnalysis: one build. False (said why) when it failed.
    bool OpenAndBuild();
    // Serves the document until the build after the first nBuilds has ended; whether it
    // succeeded.
    bool WaitForBuild(size_t nBuilds);
    int RunInfo();
    int RunFrames();
    int RunConversion(int32_t nCommandId);

    // Serves the document until fnDone. The safety net: false (after telling the user) when
    // nothing at all happened for a long time.
    bool WaitFor(const std::function<bool()>& fnDone, const char* pszWhat, bool bProgress = false);
    int Fail(const std::string& strText);

    SConsole& m_console;
    const SCliArgs& m_args;
    const std::string m_strVideo;
    SHeadlessHost m_host;
    std::unique_ptr<CQuorinDoc> m_pDoc;
};
