#include "cli/SJobRunner.h"

#include <cmath>
#include <cstdio>

#include "engine/document/CQuorinDoc.h"
#include "cli/CliCompression.h"
#include "cli/PlanParts.h"
#include "cli/SProgressBar.h"

namespace {

// Only a safety net: every wait ends on a result the document reports. A job that shows
// no sign of life at all for this long is given up.
constexpr std::chrono::seconds kStallLimit(60);

// A JSON string literal of text (UTF-8 passes through; control characters are escaped).
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

SJobRunner::SJobRunner(SConsole& console, const SCliArgs& args, const std::string& strVideo)
    : m_console(console),
      m_args(args),
      m_strVideo(strVideo),
      m_host(console),
      m_pDoc(std::make_unique<CQuorinDoc>()) {
    CQuorinDoc* pDoc = m_pDoc.get();
    m_host.SetTimerHandler([pDoc] { pDoc->SetFrameEvent(); });
    m_host.SetCompression(CliCompression(args.m_strCodec, args.m_nQuality, args.m_nKeyInterval));
    m_pDoc->AttachView(&m_host);
    m_pDoc->SetOpenOptions(CliOpenOptions(args));
    m_pDoc->SetOutputFolder(args.m_strOut);
    m_pDoc->SetStillCompression(args.m_eCompression);
    m_pDoc->SetStillFormat(args.m_stillFormat);
    SFrameSelection selection;
    selection.m_llFrom = args.m_llFrom;
    selection.m_llTo = args.m_llTo;
    selection.m_llEvery = args.m_llEvery;
    selection.m_llPartFirst = args.m_llPartFirst;
    selection.m_llPartLast = args.m_llPartLast;
    m_pDoc->SetRunSelection(selection);
}

SJobRunner::~SJobRunner() {
    m_pDoc.reset();
    m_host.SetTimerHandler({});
}

int SJobRunner::Fail(const std::string& strText) {
    m_console.Error("molvane-cli: " + strText);
    return 1;
}

bool SJobRunner::WaitFor(const std::function<bool()>& fnDone, const char* pszWhat, bool bProgress) {
    CQuorinDoc& doc = *m_pDoc;
    SProgressBar bar;
    std::function<void()> fnIdle;
    if (bProgress && m_console.HasProgress()) {
        fnIdle = [&] {
            m_console.Progress(bar.Format(doc.GetCurrentFrame() + 1, doc.GetFrameCount(),
                                          SProgressBar::Clock::now()));
        };
    }
    // Frames that arrive count as signs of life even when nothing is posted for them.
    auto fnProbe = [&doc] { return doc.GetCurrentFrame() * 8 + doc.GetState(); };
    const auto eEnd = m_host.RunUntil(fnDone, kStallLimit, fnProbe, fnIdle);
    m_console.ClearProgress();
    if (eEnd == SHeadlessHost::ELoopEnd::Stalled) {
        Fail(std::string("gave up ") + pszWhat + " " + m_strVideo + ": nothing happened for " +
             std::to_string(kStallLimit.count()) + " s");
        return false;
    }
    return true;
}

bool SJobRunner::WaitForBuild(size_t nBuilds) {
    // The file opens on the document's own thread; a file that never answers (a FIFO, a
    // stalled share) is given up as any job that shows no sign of life.
    if (!WaitFor([&] { return m_host.Builds().size() > nBuilds; }, "opening")) {
        return false;
    }
    return m_host.Builds().back().m_bOk;  // a failed build has said why
}

bool SJobRunner::OpenAndBuild() {
    CQuorinDoc& doc = *m_pDoc;
    if (!doc.OnOpenDocument(m_strVideo)) {
        return false;
    }
    const size_t nBuilds = m_host.Builds().size();
    doc.PrepareAnalysis();
    return WaitForBuild(nBuilds);
}

int SJobRunner::Run() {
    switch (m_args.m_eCommand) {
        case ECliCommand::Info:
            return RunInfo();
        case ECliCommand::Frame:
            return RunFrames();
        case ECliCommand::Sequence:
            return RunConversion(ID_CONVERT_SEQUENCE);
        case ECliCommand::Avi:
            return RunConversion(ID_CONVERT_AVI);
        case ECliCommand::Average:
            return RunConversion(ID_AVERAGE_SEQUENCE);
        default:
            return 1;
    }
}

int SJobRunner::RunInfo() {
    if (!OpenAndBuild()) {
        if (m_args.m_bJson) {
            const auto& builds = m_host.Builds();
            const std::string reason =
                builds.empty() ? "cannot be opened" : builds.back().m_strReason;
            m_console.Info("{\"file\":" + JsonString(m_strVideo) +
                           ",\"error\":" + JsonString(reason) + "}");
        }
        return 1;
    }
    const CQuorinDoc& doc = *m_pDoc;
    const SPictureFormat& format = doc.GetPictureFormat();
    const double dRate = doc.GetFrameRate();
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.6g", std::fabs(dRate));
    const std::string strFormat = dRate > 0 ? "frames" : "media time";
    const bool bMxf = doc.IsMxf();
    if (m_args.m_bJson) {
        m_console.Info("{\"file\":" + JsonString(m_strVideo) +
                       ",\"width\":" + std::to_string(format.m_nWidth) +
                       ",\"height\":" + std::to_string(format.m_nHeight) +
                       ",\"frames\":" + std::to_string(doc.GetFrameCount()) + ",\"rate\":" + rate +
                       ",\"time_format\":" + JsonString(strFormat) +
                       ",\"mxf\":" + (bMxf ? "true" : "false") + "}");
        return 0;
    }
    if (m_args.m_videos.size() > 1) {
        m_console.Info("file: " + m_strVideo);
    }
    m_console.Info("width: " + std::to_string(format.m_nWidth));
    m_console.Info("height: " + std::to_string(format.m_nHeight));
    m_console.Info("frames: " + std::to_string(doc.GetFrameCount()));
    m_console.Info(std::string("rate: ") + rate);
    m_console.Info("time format: " + strFormat);
    m_console.Info(std::string("mxf: ") + (bMxf ? "yes" : "no"));
    return 0;
}

int SJobRunner::RunFrames() {
    if (!OpenAndBuild()) {
        return 1;
    }
    CQuorinDoc& doc = *m_pDoc;
    const int64_t llCount = doc.GetFrameCount();
    for (const int64_t llFrame : m_args.m_frames) {
        if (llFrame >= llCount) {
            return Fail(m_strVideo + " has no frame " + std::to_string(llFrame) + " (frames 0 to " +
                        std::to_string(llCount - 1) + ")");
        }
        // The source rests paused (its first frame, or the last still) before it moves.
        if (!WaitFor([&] { return doc.GetState() == StatePaused; }, "opening")) {
            return 1;
        }
        const size_t nRuns = m_host.Runs().size();
        doc.ConvertFrameAt(llFrame);
        if (!WaitFor([&] { return m_host.Runs().size() > nRuns || doc.GetState() != StatePaused; },
                     "writing a frame of")) {
            return 1;
        }
        if (m_host.Runs().size() == nRuns) {
            return Fail("frame " + std::to_string(llFrame) + " of " + m_strVideo +
                        " could not be decoded");
        }
        if (m_host.Runs().back().m_nFailures > 0) {
            return 1;  // the document has named the file and the reason
        }
    }
    return 0;
}

int SJobRunner::RunConversion(int32_t nCommandId) {
    CQuorinDoc& doc = *m_pDoc;
    if (m_args.m_bRange) {
        // The range is checked against the video's frame count, which a build tells.
        if (!OpenAndBuild()) {
            return 1;
        }
        const int64_t llCount = doc.GetFrameCount();
        // This video's failure: the other videos of the call are still converted.
        if (m_args.m_llFrom >= llCount || m_args.m_llTo >= llCount) {
            return Fail(
                "frames " + std::to_string(m_args.m_llFrom) + " to " +
                (m_args.m_llTo < 0 ? std::string("the last") : std::to_string(m_args.m_llTo)) +
                " are outside " + m_strVideo + ", which has " + std::to_string(llCount) +
                " frames");
        }
        if (const auto problem = PartProblem(m_args, m_strVideo, llCount, doc.GetFrameRate() > 0);
            !problem.empty()) {
            return Fail(problem);
        }
    } else {
        if (!doc.OnOpenDocument(m_strVideo)) {
            return 1;
        }
        // The whole file, once, in order: frames are numbered as they decode, so the run
        // starts at once instead of after a read of every packet. The progress goes by the
        // container's count, and the end of the stream tells the frames there are.
        SOpenOptions options = doc.GetOpenOptions();
        options.m_eIndexing = EIndexing::None;
        doc.SetOpenOptions(options);
    }

    // The mode command builds the run and starts it: one build for the whole run, none
    // after it (the job ends with the run).
    doc.SetRebuildAfterRun(false);
    const size_t nBuilds = m_host.Builds().size();
    doc.OnCommand(nCommandId);
    if (!WaitForBuild(nBuilds)) {
        return 1;  // the build failed and said why
    }
    if (!WaitFor([&] { return !m_host.Runs().empty(); }, "converting", true)) {
        return 1;
    }
    // The outputs' status: the document has named every failure.
    const SRunResult& result = m_host.Runs().back();
    return result.m_nFailures == 0 && result.m_nFilesWritten > 0 ? 0 : 1;
}
